/*
 * Holds the machinery the CFDI tools share: the run over pasted UUID lines, and engine callbacks
 * that log the PAC exchange and keep what the PAC stamped. It also holds cancellation with
 * resumable progress, transactions, folio taking and recovery, per-document locks, and the loading
 * of the PAC and keys. RunCFDiUUIDs calls one operation per UUID and turns each failure into a
 * logged error. A stamp or an accepted cancellation is noted in a TCFDiProgress as soon as the PAC
 * answers. AfterCFDiStamp and AfterCFDiCancel wrap the work that follows, so that its failure says
 * where that note is kept.
 */
#include "workbench/cfdi/CFDiTools.h"

#include "common/bre/BusinessRuleException.h"
#include "common/crypto/CryptoServices.h"
#include "common/log/Logger.h"
#include "common/ssl/Certificate.h"
#include "common/util/Util.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/records/Records.h"
#include "connections/registry/Connections.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Exception.h"
#include "platform/core/Guard.h"
#include "platform/core/ProgramDir.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Params.h"
#include "platform/db/DbDriver.h"

#include "common/xml/LibXml2Object.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>

#include <algorithm>


// Each call of the returned clock reads the current time, so an operation built without a clock
// uses the real time.
TCFDiClock CFDiSystemClock()
{
    return [] { return ::Now(); };
}

// ---- the run --------------------------------------------------------------------------------

QStringList CFDiUUIDLines(const QString& AText)
{
    // Splits on CR LF, lone CR or LF. A single trailing empty entry left by a final line break is
    // dropped, but lines are not trimmed and blank lines in between stay. Example: "A\r\nB\r\n"
    // becomes "A\nB\n", splits into A, B and an empty entry, and returns A and B.
    if (AText.isEmpty())
        return {};
    QString text = AText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

namespace {

// Gives the controls back however the run ends.
class TRunFrame {
public:
    // Holds a reference to the caller's events, which must outlive the frame; Finished runs from
    // the destructor, also when the run leaves by an exception.
    explicit TRunFrame(const TCFDiRunEvents& AEvents) : FEvents(AEvents) {}
    ~TRunFrame()
    {
        if (FEvents.Finished)
            FEvents.Finished();
    }
    TRunFrame(const TRunFrame&) = delete;
    TRunFrame& operator=(const TRunFrame&) = delete;

private:
    const TCFDiRunEvents& FEvents;
};

// Each event is optional: an empty std::function is skipped.
void ProcessMessages(const TCFDiRunEvents& AEvents)
{
    if (AEvents.ProcessMessages)
        AEvents.ProcessMessages();
}

} // namespace

void RunCFDiUUIDs(const QStringList& ALines, ICFDiLog& ALog, const TCFDiRunEvents& AEvents,
                  const std::function<void(const QString& AUUID)>& AOperation)
{
    // Built first, so Finished runs even when Started or the log raises.
    TRunFrame frame(AEvents);
    // The range is at least 1, so an empty list still reports a range of one step.
    if (AEvents.Started)
        AEvents.Started(std::max<int>(1, int(ALines.size())));
    ProcessMessages(AEvents);
    for (const QString& line : ALines) {
        ProcessMessages(AEvents);
        ALog.AddLog(QStringLiteral("Process UUID: ") + line + QStringLiteral(" ") + QString(46, QLatin1Char('*')));
        // Every failure of one UUID, of any type, is caught and logged as an error, so the
        // remaining lines still run; an empty log line then separates the UUIDs.
        try {
            AOperation(line);
        } catch (...) {
            ALog.AddLog(QStringLiteral("[ERROR] ") + CFDiErrorText(std::current_exception()));
        }
        ALog.AddLog(QString());
        ProcessMessages(AEvents);
        if (AEvents.Stepped)
            AEvents.Stepped();
        ProcessMessages(AEvents);
    }
}

QString CFDiErrorText(const std::exception& AError)
{
    // Messages of the platform's Exception come from Message(); the what() of any other
    // std::exception is read in the local 8-bit encoding.
    const auto* error = dynamic_cast<const Exception*>(&AError);
    const QString message = error != nullptr ? error->Message() : QString::fromLocal8Bit(AError.what());
    // A business-rule message carries a marker and JSON around the user's text.
    const TBusinessRuleException rule = ParseBusinessRuleMessage(message);
    // When the parse finds no user text, the whole message is used; either way it passes through
    // MaskSecrets before it reaches the log.
    return MaskSecrets(rule.Msg.isEmpty() ? message : rule.Msg);
}

QString CFDiErrorText(std::exception_ptr AError)
{
    // AError must hold an exception, as std::current_exception gives inside a catch; anything not
    // derived from std::exception is reported as "Unknown exception".
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception& e) {
        return CFDiErrorText(e);
    } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}

// ---- the engine callback --------------------------------------------------------------------

TCallback CFDiLogCallback(ICFDiLog& ALog)
{
    // Only kinds 1, 2 and 4 are logged, after masking; every other kind and the length argument
    // are ignored. The log is captured by reference and must outlive the callback.
    return [&ALog](int AKind, const QString& AText, int) {
        if (AKind == 1)
            ALog.AddLog(QStringLiteral("[Request] \r\n") + MaskSecrets(AText));
        else if (AKind == 2 || AKind == 4)
            ALog.AddLog(QStringLiteral("[Response] \r\n") + MaskSecrets(AText));
    };
}

TCallback CFDiFileCallback(const QString& AUUID, ICFDiLog& ALog)
{
    // The UUID is captured by value and the log by reference. Kind 3 is written as an XML file
    // without masking; kinds 1, 2 and 4 are written as masked text files.
    return [AUUID, &ALog](int AKind, const QString& AText, int) {
        try {
            if (AKind == 1)
                WriteCFDiTextFile(CFDiLogFileName(AUUID, QStringLiteral(".request.txt")), MaskSecrets(AText));
            else if (AKind == 2 || AKind == 4)
                WriteCFDiTextFile(CFDiLogFileName(AUUID, QStringLiteral(".response.txt")), MaskSecrets(AText));
            else if (AKind == 3)
                WriteCFDiXmlFile(CFDiLogFileName(AUUID, QStringLiteral(".cfdi.xml")), AText);
        } catch (...) {
            // A copy is a copy: the PAC's answer goes on to the engine, which keeps what it stamped.
            ALog.AddLog(QStringLiteral("[WARNING] ") + CFDiErrorText(std::current_exception()));
        }
    };
}

// ---- what the PAC stamped ---------------------------------------------------------------------

namespace {

// The stamp's UUID of a stamped text; empty when there is none to read.
QString StampUUIDOf(const QString& AXml)
{
    // Any failure to load or query the text gives an empty UUID, which the callers treat as a
    // stamp that cannot be read.
    try {
        TLibXml2Object xml;
        xml.Load(AXml);
        xml.XPathInit();
        xml.XPathRegisterNameSpace(QStringLiteral("tfd"), TCFDEngine::GetTFDNamespace());
        const QString path = QStringLiteral("//tfd:TimbreFiscalDigital/@UUID");
        return xml.ExistsNode(path) ? xml.GetNodeValue(path).trimmed() : QString();
    } catch (...) {
        return QString();
    }
}

} // namespace

TCallback CFDiKeepStampCallback(TCallback AInner, std::shared_ptr<TCFDiKeptStamp> AKept, TCFDiProgress* AProgress)
{
    // The kept record is shared with the caller, which reads it after the engine returns. Each
    // kind-3 text replaces the earlier one and clears the earlier errors, so the record describes
    // the last stamped text.
    return [AInner = std::move(AInner), AKept = std::move(AKept), AProgress](int AKind, const QString& AText, int ALength) {
        if (AKind == 3) {
            AKept->Xml = AText;
            AKept->StampUUID = StampUUIDOf(AText);
            AKept->Error.clear();
            AKept->ProgressError.clear();
            try {
                // A text without a readable stamp is kept all the same, under a name of its own.
                AKept->FileName =
                    KeepCFDiStampedXml(AKept->StampUUID.isEmpty() ? QStringLiteral("unread-stamp-") + TUtil::NewUUID() : AKept->StampUUID, AText);
            } catch (...) {
                AKept->Error = CFDiErrorText(std::current_exception());
            }
            // The progress is noted only when the file was kept and its stamp UUID was read, so it
            // names only a kept file with a readable stamp; AProgress may be null, and then
            // nothing is noted.
            if (AKept->Error.isEmpty() && AProgress != nullptr && !AKept->StampUUID.isEmpty()) {
                try {
                    AProgress->Set({{QStringLiteral("StampFile"), AKept->FileName}, {QStringLiteral("Stamp"), AKept->StampUUID}});
                } catch (...) {
                    AKept->ProgressError = CFDiErrorText(std::current_exception());
                }
            }
        }
        // The inner callback runs after the keeping for every kind, also when keeping failed, so
        // logging and copies see the same text.
        if (AInner)
            AInner(AKind, AText, ALength);
    };
}

void AfterCFDiStamp(const TCFDiKeptStamp& AKept, const std::function<void()>& AWork)
{
    // Without any kept text the PAC stamped nothing during the work, and the original failure goes
    // on unchanged. Otherwise the new message adds where the stamped text is, checked from the
    // worst case down: unreadable, not kept, kept without progress, or kept and noted.
    try {
        AWork();
    } catch (...) {
        if (AKept.Xml.isEmpty())
            throw;
        const QString error = CFDiErrorText(std::current_exception());
        // An answer without a readable stamp: nothing can be recorded from it, and no progress
        // notes it, so the next run sends the document again.
        if (AKept.StampUUID.isEmpty()) {
            const QString where = AKept.FileName.isEmpty() ? QStringLiteral("could not be kept (%1); the PAC's answer is in the log above").arg(AKept.Error)
                                                           : QStringLiteral("is kept in \"%1\"").arg(AKept.FileName);
            throw Exception(error + QStringLiteral("\r\nThe PAC's stamping answer could not be read as a stamped CFDi; what it sent %1. Look the "
                                                   "document up at the PAC or the SAT before running it again: the next run sends it to the "
                                                   "PAC again.")
                                        .arg(where));
        }
        if (AKept.FileName.isEmpty())
            throw Exception(error + QStringLiteral("\r\nThe PAC stamped the CFDi %1 and it could not be kept (%2); its XML is in the log above")
                                        .arg(AKept.StampUUID, AKept.Error));
        if (!AKept.ProgressError.isEmpty())
            throw Exception(error + QStringLiteral("\r\nThe stamped CFDi %1 is kept in \"%2\", but the document's progress could not note it (%3): "
                                                   "record it from that file; running the document again would stamp it again")
                                        .arg(AKept.StampUUID, AKept.FileName, AKept.ProgressError));
        throw Exception(error + QStringLiteral("\r\nThe stamped CFDi %1 is kept in \"%2\"; the next run records it without stamping again")
                                    .arg(AKept.StampUUID, AKept.FileName));
    }
}

// Reads the six values from the engine's state, so the result only means something once the engine
// has stamped.
TCFDiStampedDocument CFDiStampedOfEngine(TCFDEngine& AEngine)
{
    TCFDiStampedDocument stamped;
    stamped.Xml = AEngine.XML();
    stamped.UUID = AEngine.UUID();
    stamped.OriginalString = AEngine.OriginalString();
    stamped.OriginalStringSAT = AEngine.OriginalStringSAT();
    stamped.Signature = AEngine.Signature();
    stamped.PublicKeySerial = AEngine.PublicKeySerial();
    return stamped;
}

// Rebuilds the same six values from a kept stamped text without the engine's stamping state. Only
// the first stamp element is used, and Sello and NoCertificado are read from the root element.
TCFDiStampedDocument CFDiStampedOfXml(TCFDEngine& AEngine, const QString& AXml)
{
    TLibXml2Object xml;
    xml.Load(AXml);
    xml.XPathInit();
    xml.XPathRegisterNameSpace(QStringLiteral("cfdi"), TCFDEngine::GetCFDiNamespace());
    xml.XPathRegisterNameSpace(QStringLiteral("tfd"), TCFDEngine::GetTFDNamespace());
    const TXmlNodeList stamps = xml.SelectNodes(QStringLiteral("//tfd:TimbreFiscalDigital"));
    if (stamps.Length == 0)
        throw ECFDException(QStringLiteral("The kept CFDi has no stamp"));
    TCFDiStampedDocument stamped;
    stamped.Xml = AXml;
    stamped.UUID = xml.GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID"));
    const TXmlNode root = xml.Root();
    stamped.Signature = root.GetAttribute(QStringLiteral("Sello"));
    stamped.PublicKeySerial = root.GetAttribute(QStringLiteral("NoCertificado"));
    // The SAT's chain string leaves the complements out: the stamped text gives the sealed one's.
    stamped.OriginalString = AEngine.GetTransformString(AXml, TCFDEngine::GetResourceAsString(QStringLiteral("cfdv3_3xslt")));
    // The stamp is copied into a document of its own, so the stamp's transform sees only it.
    TLibXml2Object stamp;
    stamp.Add(stamps.Item.first().Copy());
    stamped.OriginalStringSAT = AEngine.GetTransformString(stamp.GetText(), TCFDEngine::GetResourceAsString(QStringLiteral("tfd1_1xslt")));
    return stamped;
}

// The file name kept in the progress wins; without one, the name is derived from the stamp UUID.
TCFDiStampedDocument ReadCFDiKeptStamp(TCFDEngine& AEngine, const TCFDiProgress& AProgress)
{
    const QString stamp = AProgress.Value(QStringLiteral("Stamp"));
    QString name = AProgress.Value(QStringLiteral("StampFile"));
    if (name.isEmpty())
        name = CFDiStampedFileName(stamp);
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("The stamped CFDi %1 should be kept in \"%2\": %3 (%4)")
                              .arg(stamp, name, file.errorString(), AProgress.FileName()));
    const TCFDiStampedDocument stamped = CFDiStampedOfXml(AEngine, QString::fromUtf8(file.readAll()));
    // The stamp inside the file must match the progress's UUID, ignoring case, so a file holding
    // another document's stamp is refused.
    if (stamped.UUID.compare(stamp, Qt::CaseInsensitive) != 0)
        throw ECFDException(QStringLiteral("\"%1\" does not hold the stamped CFDi %2").arg(name, stamp));
    return stamped;
}

// Examples: ("Plazo vencido", "") gives true; ("Cancelado sin aceptación", "Vigente") gives false
// because Estado says otherwise; ("", "Cancelado") gives true through the check below; ("En
// proceso", "Cancelado") gives false.
bool CFDiSatSaysCancelled(const QString& AEstatusCancelacion, const QString& AEstado)
{
    const QString status = AEstatusCancelacion.trimmed();
    const bool cancelled = status.startsWith(QLatin1String("Cancelado"), Qt::CaseInsensitive)
                           || status.compare(QLatin1String("Plazo vencido"), Qt::CaseInsensitive) == 0;
    const QString estado = AEstado.trimmed();
    const bool stateCancelled = estado.compare(QLatin1String("Cancelado"), Qt::CaseInsensitive) == 0;
    // A CFDI the SAT holds cancelled is no longer valid, also where its cancellation status says
    // nothing (the SAT leaves it empty for some cancellations); a status that says otherwise
    // ("En proceso", "Solicitud rechazada") still waits.
    if (stateCancelled && status.isEmpty())
        return true;
    return cancelled && (estado.isEmpty() || stateCancelled);
}

namespace {

// Progress keys: Cancelled is written when the PAC accepted the cancellation, Acknowledgement
// keeps the engine's void signature, and Confirmed is written once the SAT's answer counts as
// cancelled.
const QString KeyCancelled = QStringLiteral("Cancelled");
const QString KeyAcknowledgement = QStringLiteral("Acknowledgement");
const QString KeyConfirmed = QStringLiteral("Confirmed");

// An exact comparison after trimming, case included.
bool SatRejected(const QString& AStatus)
{
    return AStatus.trimmed() == QLatin1String("Solicitud rechazada");
}

// Reads the stamp UUID of the engine's current document, re-initialising XPath on the engine's own
// object; any failure gives an empty string, which is used only in messages.
QString StampOf(TCFDEngine& AEngine)
{
    try {
        TXmlObject& xml = *AEngine.XmlObject();
        xml.XPathInit();
        xml.XPathRegisterNameSpace(QStringLiteral("tfd"), TCFDEngine::GetTFDNamespace());
        const QString path = QStringLiteral("//tfd:TimbreFiscalDigital/@UUID");
        return xml.ExistsNode(path) ? xml.GetNodeValue(path) : QString();
    } catch (...) {
        return QString();
    }
}

// A cancellation another tool began on the same document (its progress names one): that tool
// finishes it, so that the PAC never gets it twice.
void RefuseOtherToolsCancellation(const TCFDiProgress& AProgress)
{
    // Every progress file of this UUID is found by the file-name prefix that all tools share. The
    // tool is the text between that prefix and ".progress", so a file named prefix plus
    // "T.progress" gives tool T.
    const QString own = QFileInfo(AProgress.FileName()).fileName();
    const QString prefix = QFileInfo(CFDiLogFileName(AProgress.UUID(), QStringLiteral("."))).fileName();
    const QDir folder(CFDiLogFolder());
    for (const QString& name : folder.entryList({prefix + QStringLiteral("*.progress")}, QDir::Files)) {
        if (name == own)
            continue;
        const QString tool = name.mid(prefix.size(), name.size() - prefix.size() - int(qstrlen(".progress")));
        // Only a progress that records the PAC's acceptance refuses the cancellation; one without
        // those keys is skipped.
        const TCFDiProgress other(tool, AProgress.UUID());
        if (other.Has(KeyCancelled) || !other.Value(KeyAcknowledgement).isEmpty())
            throw Exception(QStringLiteral("The PAC already accepted the cancellation of this CFDi in a run of another tool (\"%1\" keeps "
                                           "it): it is not sent again. Finish the document with that tool.")
                                .arg(other.FileName()));
    }
}

} // namespace

QString CancelCFDi(TCFDEngine& AEngine, TCFDiProgress& AProgress, ICFDiLog& ALog)
{
    const QString stamp = StampOf(AEngine);
    // A progress from an earlier run shows the PAC accepted: nothing is sent to the PAC again, and
    // at most the SAT is asked.
    if (AProgress.Has(KeyCancelled) || !AProgress.Value(KeyAcknowledgement).isEmpty()) {
        const QString kept = AProgress.Value(KeyAcknowledgement);
        if (AProgress.Has(KeyConfirmed)) {
            ALog.AddLog(QStringLiteral("[Resumed] The PAC cancelled the CFDi in an earlier run; the SAT confirmed it"));
        } else {
            ALog.AddLog(QStringLiteral("[Resumed] The PAC cancelled the CFDi in an earlier run; asking the SAT for its status..."));
            const TQueryCFDiResponse status = AEngine.QueryCFDi();
            // The SAT's status is stored on the engine before it is judged, so the caller sees it
            // whatever the outcome.
            AEngine.SetVoidStatus(status.EstatusCancelacion);
            // A rejection removes the progress keys, so the next run cancels afresh; the refusal
            // is raised with the SAT's text, and a failure to remove the keys is only warned.
            if (SatRejected(status.EstatusCancelacion)) {
                try {
                    AProgress.Remove({KeyCancelled, KeyAcknowledgement, KeyConfirmed});
                } catch (...) {
                    ALog.AddLog(QStringLiteral("[WARNING] ") + CFDiErrorText(std::current_exception()));
                }
                throw EBusinessRuleException(status.EstatusCancelacion.trimmed());
            }
            if (!CFDiSatSaysCancelled(status.EstatusCancelacion, status.Estado))
                throw ECFDiCancellationPending(
                    QStringLiteral("The PAC cancelled the CFDi %1 in an earlier run, and the SAT still says Estado \"%2\", "
                                   "EstatusCancelacion \"%3\": the cancellation awaits the receiver's acceptance or the SAT. Nothing "
                                   "was changed; run the document again later (only the SAT is asked).")
                        .arg(stamp, status.Estado, status.EstatusCancelacion));
            // A Confirmed note that cannot be written is only warned: the cancellation stands, and
            // a later run just asks the SAT again.
            try {
                AProgress.Set(KeyConfirmed, QStringLiteral("1"));
            } catch (...) {
                ALog.AddLog(QStringLiteral("[WARNING] ") + CFDiErrorText(std::current_exception()));
            }
        }
        // The engine gets the kept acknowledgement back, and the returned progress file tells
        // AfterCFDiCancel where it is kept.
        AEngine.SetVoidSignature(kept);
        return AProgress.FileName();
    }

    RefuseOtherToolsCancellation(AProgress);
    ALog.AddLog(QStringLiteral("Sending cancellation to PAC..."));
    // The signature is cleared, so a non-empty one after ProcessCancel can only have come from
    // this run's exchange.
    AEngine.SetVoidSignature(QString());
    // The client's second request (the provider's acknowledgement or the SAT's status query) comes
    // only after the provider accepted the cancellation: it is kept then, before the request goes,
    // so that a run that ends during that request has not lost it. Nothing is raised inside the
    // client's exchange: the same is written again once the client returns, and a failure said then.
    int requests = 0;
    const TCallback callback = AEngine.Callback();
    AEngine.SetCallback([&](int AKind, const QString& AText, int ALength) {
        // Kind 5 is counted as a request. At the second one the progress is written, and any
        // failure is swallowed, because the same values are written again after ProcessCancel
        // returns.
        if (AKind == 5 && ++requests == 2) {
            try {
                AProgress.Set({{KeyCancelled, QStringLiteral("1")}, {KeyAcknowledgement, AEngine.VoidSignature()}});
            } catch (...) {
            }
        }
        if (callback)
            callback(AKind, AText, ALength);
    });
    // The engine's own callback is put back on every exit, raised or not, because the wrapper
    // captures locals of this call.
    const auto restore = Finally([&AEngine, callback] { AEngine.SetCallback(callback); });

    // What to keep, and the error that says where it is (or that it is nowhere but the log).
    const auto keep = [&](const QMap<QString, QString>& AValues) -> QString {
        try {
            AProgress.Set(AValues);
            return QString();
        } catch (...) {
            if (!AEngine.VoidSignature().isEmpty())
                ALog.AddLog(QStringLiteral("[Acuse] ") + AEngine.VoidSignature());
            return CFDiErrorText(std::current_exception());
        }
    };
    try {
        AEngine.ProcessCancel();
    } catch (...) {
        // The PAC counts as having accepted when a second request went out or an acknowledgement
        // came back.
        const bool accepted = requests > 1 || !AEngine.VoidSignature().isEmpty();
        // The SAT's acknowledgement may come in the provider's second request (Ekomercio SUC, FEL):
        // one that refuses the folio makes the cancellation a refusal, not an accepted one.
        bool refused = false;
        // Rethrowing inside a nested try tests the exception's type while keeping it current for
        // the rethrows below.
        try {
            throw;
        } catch (const EPACCancellationRefused&) {
            refused = true;
        } catch (...) {
        }
        // SatRejected reads the status the engine recorded during the exchange.
        if (refused || SatRejected(AEngine.VoidStatus())) {
            // Refused by the SAT: what was kept of it on the way is forgotten again.
            try {
                AProgress.Remove({KeyCancelled, KeyAcknowledgement, KeyConfirmed});
            } catch (...) {
            }
            throw;
        }
        // A failure before acceptance leaves nothing to keep, so it goes on unchanged.
        if (!accepted)
            throw;
        // The acceptance is kept now. The message then tells either that the next run asks the SAT
        // only, or that the acknowledgement is only in the log.
        const QString error = CFDiErrorText(std::current_exception());
        const QString notKept = keep({{KeyCancelled, QStringLiteral("1")}, {KeyAcknowledgement, AEngine.VoidSignature()}});
        if (!notKept.isEmpty())
            throw Exception(QStringLiteral("The PAC cancelled the CFDi %1 but the SAT's status query failed: %2\r\nThe cancellation could not be "
                                           "kept (%3); its acknowledgement is in the log above. Do not run the document again before the "
                                           "SAT shows it cancelled.")
                                .arg(stamp, error, notKept));
        throw Exception(QStringLiteral("The PAC cancelled the CFDi but the SAT's status query failed: %1\r\nThe acknowledgement is kept in "
                                       "\"%2\"; the next run asks the SAT only")
                            .arg(error, AProgress.FileName()));
    }

    // After a normal return, the SAT's status and state decide whether Confirmed is written along
    // with the acceptance.
    const QString status = AEngine.VoidStatus();
    const QString state = AEngine.VoidState();
    const bool cancelled = CFDiSatSaysCancelled(status, state);
    QMap<QString, QString> values{{KeyCancelled, QStringLiteral("1")}, {KeyAcknowledgement, AEngine.VoidSignature()}};
    if (cancelled)
        values.insert(KeyConfirmed, QStringLiteral("1"));
    const QString notKept = keep(values);
    // Not yet cancelled at the SAT: a pending error is raised, so the caller changes nothing this
    // run.
    if (!cancelled) {
        if (!notKept.isEmpty())
            throw ECFDiCancellationPending(
                QStringLiteral("The PAC cancelled the CFDi %1, but the SAT's status is \"%2\" (Estado \"%3\"), and the cancellation could not "
                               "be kept (%4); its acknowledgement is in the log above. Nothing was changed; do not run the document again "
                               "before the SAT shows it cancelled.")
                    .arg(stamp, status, state, notKept));
        throw ECFDiCancellationPending(QStringLiteral("The PAC cancelled the CFDi %1, but the SAT's status is \"%2\" (Estado \"%3\"): the "
                                                      "cancellation awaits the receiver's acceptance or the SAT. Nothing was changed; the "
                                                      "acknowledgement is kept in \"%4\" and the next run asks the SAT only.")
                                           .arg(stamp, status, state, AProgress.FileName()));
    }
    // Cancelled and confirmed but not kept: the work may go on, and the empty return tells
    // AfterCFDiCancel that only the log holds the cancellation.
    if (!notKept.isEmpty()) {
        ALog.AddLog(QStringLiteral("[WARNING] ") + notKept);
        return QString();
    }
    return AProgress.FileName();
}

// AKeptIn is the value CancelCFDi returned: empty means the acceptance is only in the log,
// otherwise it is the progress file that keeps it.
void AfterCFDiCancel(const QString& AStampUUID, const QString& AAcknowledgement, const QString& AKeptIn, const std::function<void()>& AWork)
{
    try {
        AWork();
    } catch (...) {
        const QString error = CFDiErrorText(std::current_exception());
        // Kept nowhere: the message carries the acknowledgement itself, or "none given" when the
        // PAC sent none.
        if (AKeptIn.isEmpty())
            throw Exception(error + QStringLiteral("\r\nThe PAC cancelled the CFDi %1 and the SAT confirmed it; the cancellation could not be "
                                                   "kept anywhere but in this log (acknowledgement: %2). Do not cancel it again.")
                                        .arg(AStampUUID, AAcknowledgement.isEmpty() ? QStringLiteral("none given") : AAcknowledgement));
        throw Exception(error + QStringLiteral("\r\nThe PAC cancelled the CFDi %1; its acknowledgement is kept in \"%2\" and the next run "
                                               "records it without cancelling again")
                                    .arg(AStampUUID, AKeptIn));
    }
}

// Starts the transaction at once; the destructor rolls it back unless Commit succeeded.
TCFDiTransaction::TCFDiTransaction(TDataBaseConnection& ACnn) : FCnn(ACnn)
{
    FCnn.StartTransaction();
}

TCFDiTransaction::~TCFDiTransaction()
{
    if (!FDone) {
        try {
            FCnn.Rollback();
        } catch (...) {
            // The failure that ended the work is what the caller must see.
        }
    }
}

void TCFDiTransaction::Commit()
{
    FCnn.Commit();
    // Set only after Commit returns, so a commit that raises still gets the rollback attempt in
    // the destructor.
    FDone = true;
}

// ---- rows -----------------------------------------------------------------------------------

void UpdateCFDiRow(TDataBaseConnection& ACnn, const QString& ATable, int AID, const QList<TCFDiColumn>& AColumns)
{
    // The row is named by a parameter called ID, created before the column parameters.
    TParams params;
    params.CreateParam(ftInteger, QStringLiteral("ID")).SetValue(Variant(AID));
    for (const TCFDiColumn& c : AColumns)
        params.CreateParam(c.Type, c.Name).SetValue(c.Value);
    TDBRecords(ACnn).Update(ATable, params);
}

void FillCFDiPAC(TPAC& APAC, const TClientDataSet& ARow)
{
    // Password, Code and CancellationPassword are stored encrypted and are decrypted here; URL
    // feeds Wsdl and Code feeds IdCliente.
    const auto text = [&ARow](const char* AName) { return ARow.FieldByName(QString::fromLatin1(AName))->AsString(); };
    APAC.ID = ARow.FieldByName(QStringLiteral("ID"))->AsInteger();
    APAC.UUID = text("UUID");
    APAC.Name = text("Name");
    APAC.Wsdl = text("URL");
    APAC.User = text("User");
    APAC.Password = TCryptoServices::Decrypt(text("Password"));
    APAC.IdCliente = TCryptoServices::Decrypt(text("Code"));
    APAC.VendorLib = text("Library");
    APAC.CancellationWsdl = text("CancellationURL");
    APAC.CancellationUser = text("CancellationUser");
    APAC.CancellationPassword = TCryptoServices::Decrypt(text("CancellationPassword"));
}

void FillCFDiKeys(TCFDEngine& AEngine, const TClientDataSet& ARow)
{
    // The version is always set to 3.3; the private key's password is decrypted before the engine
    // gets it.
    AEngine.SetVersion(QStringLiteral("3.3"));
    AEngine.SetCFDiKeyID(ARow.FieldByName(QStringLiteral("ID"))->AsInteger());
    AEngine.SetPublicKey(ARow.FieldByName(QStringLiteral("PublicKey"))->AsBytes());
    AEngine.SetPrivateKey(ARow.FieldByName(QStringLiteral("PrivateKey"))->AsBytes());
    AEngine.SetPasswordPrivateKey(TCryptoServices::Decrypt(ARow.FieldByName(QStringLiteral("PasswordPrivateKey"))->AsString()));
    // Some providers' cancellations send the token (EkomercioSUC).
    AEngine.SetToken(TCryptoServices::Decrypt(ARow.FieldByName(QStringLiteral("Token"))->AsString()));
}

// ---- folios ---------------------------------------------------------------------------------

TCFDiKeyFolio TakeKeyFolio(TDataBaseConnection& cnn, int keyID)
{
    // The increment comes first and the value is read back on the same connection, so the folio
    // returned is the one this write produced: FolioCurrent 41 becomes 42, and 42 is returned. A
    // missing key row changes nothing and raises below.
    cnn.Execute(QStringLiteral("UPDATE CFDiKey SET FolioCurrent = FolioCurrent + 1 WHERE ID={0}"), {Variant(keyID)});
    TClientDataSet key;
    key.SetData(cnn.Select(QStringLiteral("SELECT Serial, FolioCurrent FROM CFDiKey WHERE ID={0}"), {Variant(keyID)}));
    if (key.IsEmpty())
        throw Exception(QStringLiteral("CFDiKey %1 not found").arg(keyID));
    key.First();
    return {key.FieldByName(QStringLiteral("Serial"))->AsString(), key.FieldByName(QStringLiteral("FolioCurrent"))->AsInteger()};
}

namespace {

// The progress's note that the key gave its folio out to this document: the series and folio it
// names (a folio taken later in place of that one is not noted by it).
const QString KeyFolioCommitted = QStringLiteral("FolioCommitted");

// Joins serial and folio with a bar: serial A with folio 42 gives "A|42".
QString CommittedFolioText(const TCFDiKeyFolio& AFolio)
{
    return AFolio.Serial + QLatin1Char('|') + QString::number(AFolio.Folio);
}

// Only a hint for a later run (HoldsKeyFolio): a note that cannot be written leaves the folio kept
// as before.
void NoteFolioCommitted(TCFDiProgress& AProgress, const TCFDiKeyFolio& AFolio)
{
    try {
        AProgress.Set(KeyFolioCommitted, CommittedFolioText(AFolio));
    } catch (...) {
    }
}

} // namespace

void CommitKeyFolio(TCFDiTransaction& ATransaction, TCFDiProgress& AProgress, const TCFDiKeyFolio& AFolio)
{
    try {
        // The note is written only after the commit returned, so it never names a folio that the
        // key did not give out.
        ATransaction.Commit();
        NoteFolioCommitted(AProgress, AFolio);
    } catch (Exception& e) {
        // When the commit's outcome is unknown, the folio's progress stays, because the key may
        // have given the folio out; the message says so.
        if (DbErrorKind(e) == TDbErrorKind::OutcomeUnknown) {
            e.SetMessage(e.Message()
                         + QStringLiteral("\r\nThe folio %1%2 stays kept in \"%3\": the next run uses it when the key gave it out, and takes "
                                          "another when it did not.")
                               .arg(AFolio.Serial)
                               .arg(AFolio.Folio)
                               .arg(AProgress.FileName()));
            throw;
        }
        // A commit known to have failed did not give the folio out, so Serial and Folio are
        // removed from the progress and the next run takes another.
        try {
            AProgress.Remove({QStringLiteral("Serial"), QStringLiteral("Folio")});
        } catch (...) {
            // The next run finds the key never gave the folio out (HoldsKeyFolio).
        }
        throw;
    }
}

// True when this document may use the folio kept in its progress.
bool HoldsKeyFolio(TDataBaseConnection& ACnn, int AKeyID, const TCFDiKeyFolio& AFolio, TCFDiProgress& AProgress)
{
    int current = 0;
    {
        // The key's row is ours first (a write that changes nothing waits for a run that is taking a
        // folio and holds it until our commit): what is read then is the key's state, not a folio
        // another run commits between our reading and our taking it again.
        TCFDiTransaction transaction(ACnn);
        ACnn.Execute(QStringLiteral("UPDATE CFDiKey SET FolioCurrent = FolioCurrent WHERE ID={0}"), {Variant(AKeyID)});
        current = TUtil::VarToInt(ACnn.ExecuteScalar(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID={0}"), {Variant(AKeyID)}));
        // Example with folio 42: a current value of 41 means the folio was never given out, so it
        // is taken again now. A current value of 40 means another folio was taken since, so false
        // is returned and the destructor rolls back the no-op write.
        if (current < AFolio.Folio) {
            if (current != AFolio.Folio - 1)
                return false;
            // Still the key's next one: taken again.
            ACnn.Execute(QStringLiteral("UPDATE CFDiKey SET FolioCurrent = {1} WHERE ID={0}"), {Variant(AKeyID), Variant(AFolio.Folio)});
            transaction.Commit();
            NoteFolioCommitted(AProgress, AFolio);
            return true;
        }
    }
    // Given out once only: when another document's progress keeps it too (its run committed it and
    // may have sent it already, while ours ended before its commit), it is the other's. Unless ours
    // saw its commit answered: the key gave the folio out once, to us, and the other's run is the
    // one that ended before its commit (it finds ours and takes another).
    if (AProgress.Value(KeyFolioCommitted) != CommittedFolioText(AFolio)
        && !CFDiProgressesKeepingFolio(AFolio.Serial, AFolio.Folio, AProgress.FileName()).isEmpty())
        return false;
    // Reached when the current value is at or past the folio, so the folio was given out. It
    // counts as this document's only when no CFDiDocument or CFDiOnAccountPayment row already
    // stores that serial and folio, both compared as text.
    const TVariantList folio{Variant(AFolio.Serial), Variant(QString::number(AFolio.Folio))};
    const int stored =
        TUtil::VarToInt(ACnn.ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM CFDiDocument WHERE Serial={0:s} AND Folio={1:s}"), folio))
        + TUtil::VarToInt(ACnn.ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM CFDiOnAccountPayment WHERE Serial={0:s} AND Folio={1:s}"), folio));
    return stored == 0;
}

// ---- one run per document --------------------------------------------------------------------

QString TCFDiClaim::LockName(const QString& AUUID)
{
    // Trimmed and lower-cased, so every spelling of one UUID names the same lock. A standard
    // 36-character UUID gives 45 characters and is used as it is; a longer text is replaced by its
    // SHA-1 in hex, 49 characters in all.
    const QString name = QStringLiteral("qtv.cfdi.") + AUUID.trimmed().toLower();
    // MySQL takes names of up to 64 characters.
    if (name.size() <= 64)
        return name;
    return QStringLiteral("qtv.cfdi.") + QString::fromLatin1(QCryptographicHash::hash(AUUID.trimmed().toLower().toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString TCFDiClaim::LockStatement(TDriverOption ADriver)
{
    switch (ADriver) {
    case drMySQL:
        // A timeout of 0 makes both statements refuse at once instead of waiting; the SQL Server
        // result is mapped so that both give 1 when the lock was taken.
        return QStringLiteral("SELECT GET_LOCK({0:s}, 0)");
    case drMSSQL:
        return QStringLiteral("SET NOCOUNT ON; DECLARE @Result int; EXEC @Result = sp_getapplock @Resource = {0:s}, @LockMode = 'Exclusive', "
                              "@LockOwner = 'Session', @LockTimeout = 0; SELECT CASE WHEN @Result >= 0 THEN 1 ELSE 0 END");
    // Other drivers have no database lock, and the claim then rests on the file lock alone.
    default:
        return QString();
    }
}

QString TCFDiClaim::HeldStatement(TDriverOption ADriver)
{
    switch (ADriver) {
    case drMySQL:
        // Gives 1 only when this very session holds the lock.
        return QStringLiteral("SELECT COALESCE(IS_USED_LOCK({0:s}) = CONNECTION_ID(), 0)");
    case drMSSQL:
        return QStringLiteral("SELECT CASE WHEN APPLOCK_MODE('public', {0:s}, 'Session') = 'Exclusive' THEN 1 ELSE 0 END");
    default:
        return QString();
    }
}

QString TCFDiClaim::ReleaseStatement(TDriverOption ADriver)
{
    switch (ADriver) {
    case drMySQL:
        return QStringLiteral("SELECT RELEASE_LOCK({0:s})");
    case drMSSQL:
        // This procedure returns no row, so the destructor runs it with Execute rather than
        // ExecuteScalar.
        return QStringLiteral("EXEC sp_releaseapplock @Resource = {0:s}, @LockOwner = 'Session'");
    default:
        return QString();
    }
}

TCFDiClaim::TCFDiClaim(TDataBaseConnection& ACnn, const QString& ADocument, const QString& AUUID)
    : FCnn(ACnn), FDocument(ADocument + QLatin1Char(' ') + AUUID)
{
    const QString refusal = QStringLiteral("The %1 %2 is being processed by another run (another window or program, here or on another "
                                           "workstation): it was left alone. Run it again once that run has finished.")
                                .arg(ADocument, AUUID);
    // The file lock is taken first; when the database lock is refused after it, FFile is destroyed
    // with the failed construction.
    FFile = std::make_unique<TCFDiFileLock>(AUUID);
    if (!FFile->Acquired())
        throw Exception(refusal);
    const QString statement = LockStatement(ACnn.Driver());
    if (statement.isEmpty())
        return;
    const QString name = LockName(AUUID);
    if (TUtil::VarToInt(ACnn.ExecuteScalar(statement, {Variant(name)})) != 1)
        throw Exception(refusal);
    // Set only once the lock is held, so the destructor releases only a lock this claim took.
    FLockName = name;
}

void TCFDiClaim::Confirm() const
{
    // Without a database lock there is no session to check.
    if (FLockName.isEmpty())
        return;
    // Asks the server whether this session still holds the lock, so a lock lost with a dropped
    // session is found before anything more is sent.
    if (TUtil::VarToInt(FCnn.ExecuteScalar(HeldStatement(FCnn.Driver()), {Variant(FLockName)})) == 1)
        return;
    throw Exception(QStringLiteral("The %1 is no longer this run's: its database session ended (the server closed it), and with it the lock "
                                   "that kept other runs off the document. Nothing more is sent to the PAC for it in this run; run it again "
                                   "(what this run did is kept and resumed).")
                        .arg(FDocument));
}

TCFDiClaim::~TCFDiClaim()
{
    if (FLockName.isEmpty())
        return;
    try {
        if (FCnn.Driver() == drMSSQL)
            FCnn.Execute(ReleaseStatement(FCnn.Driver()), {Variant(FLockName)});
        else
            FCnn.ExecuteScalar(ReleaseStatement(FCnn.Driver()), {Variant(FLockName)});
    } catch (...) {
        // A session that is gone has given the lock back itself.
    }
}

// Loads the certificate only to see that the PublicKey column parses; the loaded object is then
// discarded.
void CheckCFDiKeyCertificate(const TClientDataSet& AKeyRow, int AStoreID)
{
    // Read here, where the store and the key row are known: the seal's own message names neither.
    try {
        TX509Certificate certificate;
        certificate.LoadFromBytes(AKeyRow.FieldByName(QStringLiteral("PublicKey"))->AsBytes());
    } catch (Exception& e) {
        // The message gains the store and the key row ID, and the same exception is rethrown.
        e.SetMessage(QStringLiteral("%1 Store %2, CFDiKey row ID %3 (column PublicKey).")
                         .arg(e.Message())
                         .arg(AStoreID)
                         .arg(AKeyRow.FieldByName(QStringLiteral("ID"))->AsInteger()));
        throw;
    }
}

// ---- the operations -------------------------------------------------------------------------

TCFDiToolOperation::TCFDiToolOperation(TDataBaseConnection& AConnection, ICFDiLog& ALog, TCFDiClock AClock)
    : FConnection(AConnection), FLog(ALog), FClock(AClock ? std::move(AClock) : CFDiSystemClock())
{
}

// PAC rows are tried in order: the row of APACID, then an enabled row of the store, then an
// enabled row with no store; the first row of the first non-empty lookup is used.
void TCFDiToolOperation::LoadPACAndKey(TCFDEngine& AEngine, int APACID, int AStoreID, int ADocumentType) const
{
    TClientDataSet pacRow;
    pacRow.SetData(FConnection.Select(QStringLiteral("SELECT * FROM CFDiPAC WHERE ID={0}"), {Variant(APACID)}));
    if (pacRow.IsEmpty())
        pacRow.SetData(FConnection.Select(QStringLiteral("SELECT * FROM CFDiPAC WHERE Enabled=1 AND StoreID={0}"), {Variant(AStoreID)}));
    if (pacRow.IsEmpty())
        pacRow.SetData(FConnection.Select(QStringLiteral("SELECT * FROM CFDiPAC WHERE Enabled=1 AND StoreID IS NULL")));
    if (pacRow.IsEmpty())
        throw Exception(QStringLiteral("No existe PAC activo"));
    pacRow.First();
    FillCFDiPAC(AEngine.PAC(), pacRow);

    // The keys of document type 30 serve every document the tools seal.
    TClientDataSet keyRow;
    keyRow.SetData(FConnection.Select(QStringLiteral("SELECT * FROM CFDiKey WHERE StoreID={0} AND DocumentTypeID={1} AND Enabled=1"),
                                      {Variant(AStoreID), Variant(CFDiKeyDocumentType)}));
    if (!keyRow.IsEmpty())
        keyRow.First();
    // A key row whose ID reads as 0 counts as missing. ADocumentType appears only in this message;
    // the lookup itself uses CFDiKeyDocumentType.
    if (keyRow.IsEmpty() || keyRow.FieldByName(QStringLiteral("ID"))->AsInteger() == 0)
        throw Exception(FormatParams(QStringLiteral("No se han configurado juego de llaves criptograficas para la tienda {0} y documento {1}"),
                                     {Variant(AStoreID), Variant(ADocumentType)}));
    FillCFDiKeys(AEngine, keyRow);
    // The certificate is checked after the engine was filled, so a bad PublicKey raises with the
    // store and the key row named.
    CheckCFDiKeyCertificate(keyRow, AStoreID);
}
