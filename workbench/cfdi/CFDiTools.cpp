#include "workbench/cfdi/CFDiTools.h"

#include "common/bre/BusinessRuleException.h"
#include "common/crypto/CryptoServices.h"
#include "common/log/Logger.h"
#include "common/ssl/Certificate.h"
#include "common/util/Util.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/records/Records.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Exception.h"
#include "platform/core/ProgramDir.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Params.h"

#include "common/xml/LibXml2Object.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

TCFDiClock CFDiSystemClock()
{
    return [] { return ::Now(); };
}

// ---- the run --------------------------------------------------------------------------------

QStringList CFDiUUIDLines(const QString& AText)
{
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

void ProcessMessages(const TCFDiRunEvents& AEvents)
{
    if (AEvents.ProcessMessages)
        AEvents.ProcessMessages();
}

} // namespace

void RunCFDiUUIDs(const QStringList& ALines, ICFDiLog& ALog, const TCFDiRunEvents& AEvents,
                  const std::function<void(const QString& AUUID)>& AOperation)
{
    TRunFrame frame(AEvents);
    if (AEvents.Started)
        AEvents.Started(std::max<int>(1, int(ALines.size())));
    ProcessMessages(AEvents);
    for (const QString& line : ALines) {
        ProcessMessages(AEvents);
        ALog.AddLog(QStringLiteral("Process UUID: ") + line + QStringLiteral(" ") + QString(46, QLatin1Char('*')));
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
    const auto* error = dynamic_cast<const Exception*>(&AError);
    const QString message = error != nullptr ? error->Message() : QString::fromLocal8Bit(AError.what());
    // A business-rule message carries a marker and JSON around the user's text.
    const TBusinessRuleException rule = ParseBusinessRuleMessage(message);
    return MaskSecrets(rule.Msg.isEmpty() ? message : rule.Msg);
}

QString CFDiErrorText(std::exception_ptr AError)
{
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception& e) {
        return CFDiErrorText(e);
    } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}

// ---- the files of "Log" ---------------------------------------------------------------------

QString CFDiLogFolder()
{
    const QString folder = ProgramDir() + QStringLiteral("Log/");
    QDir().mkpath(folder);
    return folder;
}

QString CFDiLogFileName(const QString& AUUID, const QString& ASuffix)
{
    QString name = AUUID;
    for (QChar& c : name)
        if (c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|'
            || c.unicode() < 0x20)
            c = u'_';
    // "." and ".." alone would name a folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name.replace(QLatin1Char('.'), QLatin1Char('_')).append(QLatin1Char('_'));
    return CFDiLogFolder() + name + ASuffix;
}

namespace {

void WriteWhole(const QString& AFileName, const QByteArray& ABytes)
{
    // A file is replaced whole or not at all.
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(ABytes) != ABytes.size() || !file.commit())
        throw EInOutError(QStringLiteral("Cannot write \"%1\": %2").arg(AFileName, file.errorString()));
}

} // namespace

void WriteCFDiTextFile(const QString& AFileName, const QString& AText)
{
    // The text as a list of lines: each line ends with CR LF, the last one too.
    QString text = AText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    if (!AText.isEmpty())
        text += QStringLiteral("\r\n");
    WriteWhole(AFileName, AnsiEncode(text));
}

void WriteCFDiXmlFile(const QString& AFileName, const QString& AXml)
{
    WriteWhole(AFileName, AXml.toUtf8());
}

// ---- the engine callback --------------------------------------------------------------------

TCallback CFDiLogCallback(ICFDiLog& ALog)
{
    return [&ALog](int AKind, const QString& AText, int) {
        if (AKind == 1)
            ALog.AddLog(QStringLiteral("[Request] \r\n") + MaskSecrets(AText));
        else if (AKind == 2 || AKind == 4)
            ALog.AddLog(QStringLiteral("[Response] \r\n") + MaskSecrets(AText));
    };
}

TCallback CFDiFileCallback(const QString& AUUID)
{
    return [AUUID](int AKind, const QString& AText, int) {
        if (AKind == 1)
            WriteCFDiTextFile(CFDiLogFileName(AUUID, QStringLiteral(".request.txt")), MaskSecrets(AText));
        else if (AKind == 2 || AKind == 4)
            WriteCFDiTextFile(CFDiLogFileName(AUUID, QStringLiteral(".response.txt")), MaskSecrets(AText));
        else if (AKind == 3)
            WriteCFDiXmlFile(CFDiLogFileName(AUUID, QStringLiteral(".cfdi.xml")), AText);
    };
}

// ---- what the PAC stamped ---------------------------------------------------------------------

namespace {

// The folder's entry of a new file reaches the disk too.
void SyncFolder(const QString& AFolder)
{
    const int fd = ::open(QFile::encodeName(AFolder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

TCFDiProgress::TCFDiProgress(const QString& ATool, const QString& AUUID)
    : FFileName(CFDiLogFileName(AUUID, QLatin1Char('.') + ATool + QStringLiteral(".progress")))
{
    QFile file(FFileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject values = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = values.begin(); it != values.end(); ++it)
        FValues.insert(it.key(), it.value().toString());
}

void TCFDiProgress::Set(const QString& AKey, const QString& AValue)
{
    FValues.insert(AKey, AValue);
    Save();
}

void TCFDiProgress::Remove(const QStringList& AKeys)
{
    bool changed = false;
    for (const QString& key : AKeys)
        changed = FValues.remove(key) > 0 || changed;
    if (changed)
        Save();
}

void TCFDiProgress::Clear()
{
    FValues.clear();
    QFile::remove(FFileName);
}

void TCFDiProgress::Save()
{
    if (FValues.isEmpty()) {
        QFile::remove(FFileName);
        return;
    }
    QJsonObject values;
    for (auto it = FValues.cbegin(); it != FValues.cend(); ++it)
        values.insert(it.key(), it.value());
    // Replaced whole or not at all, and on disk before the run goes on.
    QSaveFile file(FFileName);
    const QByteArray bytes = QJsonDocument(values).toJson();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0 || !file.commit())
        throw EInOutError(QStringLiteral("Cannot write \"%1\": %2").arg(FFileName, file.errorString()));
    SyncFolder(QFileInfo(FFileName).absolutePath());
}

QString CFDiStampedFileName(const QString& AStampUUID)
{
    return CFDiLogFileName(AStampUUID, QStringLiteral(".cfdi.xml"));
}

QString KeepCFDiStampedXml(const QString& AStampUUID, const QString& AXml)
{
    const QByteArray bytes = AXml.toUtf8();
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? CFDiStampedFileName(AStampUUID)
                                    : CFDiLogFileName(AStampUUID, QStringLiteral(".%1.cfdi.xml").arg(n));
        QFile file(name);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            bool ok = file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
            const QString error = file.errorString();
            file.close();
            if (!ok) {
                QFile::remove(name);
                throw EInOutError(QStringLiteral("Cannot write \"%1\": %2").arg(name, error));
            }
            SyncFolder(QFileInfo(name).absolutePath());
            return name;
        }
        if (!file.exists())
            throw EInOutError(QStringLiteral("Cannot write \"%1\": %2").arg(name, file.errorString()));
        // The same document kept before is kept already; other bytes are never replaced.
        if (file.open(QIODevice::ReadOnly) && file.readAll() == bytes)
            return name;
    }
}

namespace {

// The stamp's UUID of a stamped text; empty when there is none to read.
QString StampUUIDOf(const QString& AXml)
{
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
    return [AInner = std::move(AInner), AKept = std::move(AKept), AProgress](int AKind, const QString& AText, int ALength) {
        if (AKind == 3) {
            AKept->Xml = AText;
            AKept->StampUUID = StampUUIDOf(AText);
            AKept->Error.clear();
            try {
                // A text without a readable stamp is kept all the same, under a name of its own.
                AKept->FileName =
                    KeepCFDiStampedXml(AKept->StampUUID.isEmpty() ? QStringLiteral("unread-stamp-") + TUtil::NewUUID() : AKept->StampUUID, AText);
                if (AProgress != nullptr && !AKept->StampUUID.isEmpty()) {
                    AProgress->Set(QStringLiteral("StampFile"), AKept->FileName);
                    AProgress->Set(QStringLiteral("Stamp"), AKept->StampUUID);
                }
            } catch (...) {
                AKept->Error = CFDiErrorText(std::current_exception());
            }
        }
        if (AInner)
            AInner(AKind, AText, ALength);
    };
}

void AfterCFDiStamp(const TCFDiKeptStamp& AKept, const std::function<void()>& AWork)
{
    try {
        AWork();
    } catch (...) {
        if (AKept.Xml.isEmpty())
            throw;
        const QString error = CFDiErrorText(std::current_exception());
        if (AKept.FileName.isEmpty())
            throw Exception(error + QStringLiteral("\r\nThe PAC stamped the CFDi %1 and it could not be kept (%2); its XML is in the log above")
                                        .arg(AKept.StampUUID, AKept.Error));
        throw Exception(error + QStringLiteral("\r\nThe stamped CFDi %1 is kept in \"%2\"; the next run records it without stamping again")
                                    .arg(AKept.StampUUID, AKept.FileName));
    }
}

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
    TLibXml2Object stamp;
    stamp.Add(stamps.Item.first().Copy());
    stamped.OriginalStringSAT = AEngine.GetTransformString(stamp.GetText(), TCFDEngine::GetResourceAsString(QStringLiteral("tfd1_1xslt")));
    return stamped;
}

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
    if (stamped.UUID.compare(stamp, Qt::CaseInsensitive) != 0)
        throw ECFDException(QStringLiteral("\"%1\" does not hold the stamped CFDi %2").arg(name, stamp));
    return stamped;
}

void CancelCFDi(TCFDEngine& AEngine, TCFDiProgress& AProgress, ICFDiLog& ALog)
{
    const QString kept = AProgress.Value(QStringLiteral("Acknowledgement"));
    if (!kept.isEmpty()) {
        if (AProgress.Has(QStringLiteral("Confirmed"))) {
            ALog.AddLog(QStringLiteral("[Resumed] The PAC cancelled the CFDi in an earlier run; its acknowledgement was kept"));
        } else {
            ALog.AddLog(QStringLiteral("[Resumed] The PAC cancelled the CFDi in an earlier run; asking the SAT for its status..."));
            const TQueryCFDiResponse status = AEngine.QueryCFDi();
            AEngine.SetVoidStatus(status.EstatusCancelacion);
            if (status.EstatusCancelacion == QLatin1String("Solicitud rechazada")) {
                AProgress.Remove({QStringLiteral("Acknowledgement"), QStringLiteral("Confirmed")});
                throw EBusinessRuleException(status.EstatusCancelacion);
            }
            AProgress.Set(QStringLiteral("Confirmed"), QStringLiteral("1"));
        }
        AEngine.SetVoidSignature(kept);
        return;
    }
    ALog.AddLog(QStringLiteral("Sending cancellation to PAC..."));
    AEngine.SetVoidSignature(QString());
    try {
        AEngine.ProcessCancel();
    } catch (...) {
        // The PAC's acknowledgement exists, only the SAT's answer is missing: the cancellation went
        // through and must never be sent again.
        const QString acknowledgement = AEngine.VoidSignature();
        if (acknowledgement.isEmpty() || AEngine.VoidStatus() == QLatin1String("Solicitud rechazada"))
            throw;
        const QString error = CFDiErrorText(std::current_exception());
        AProgress.Set(QStringLiteral("Acknowledgement"), acknowledgement);
        throw Exception(QStringLiteral("The PAC cancelled the CFDi but the SAT's status query failed: %1\r\nThe acknowledgement is kept in "
                                       "\"%2\"; the next run asks the SAT only")
                            .arg(error, AProgress.FileName()));
    }
    if (!AEngine.VoidSignature().isEmpty()) {
        AProgress.Set(QStringLiteral("Acknowledgement"), AEngine.VoidSignature());
        AProgress.Set(QStringLiteral("Confirmed"), QStringLiteral("1"));
    }
}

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
    FDone = true;
}

// ---- rows -----------------------------------------------------------------------------------

void UpdateCFDiRow(TDataBaseConnection& ACnn, const QString& ATable, int AID, const QList<TCFDiColumn>& AColumns)
{
    TParams params;
    params.CreateParam(ftInteger, QStringLiteral("ID")).SetValue(Variant(AID));
    for (const TCFDiColumn& c : AColumns)
        params.CreateParam(c.Type, c.Name).SetValue(c.Value);
    TDBRecords(ACnn).Update(ATable, params);
}

void FillCFDiPAC(TPAC& APAC, const TClientDataSet& ARow)
{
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
    cnn.Execute(QStringLiteral("UPDATE CFDiKey SET FolioCurrent = FolioCurrent + 1 WHERE ID={0}"), {Variant(keyID)});
    TClientDataSet key;
    key.SetData(cnn.Select(QStringLiteral("SELECT Serial, FolioCurrent FROM CFDiKey WHERE ID={0}"), {Variant(keyID)}));
    if (key.IsEmpty())
        throw Exception(QStringLiteral("CFDiKey %1 not found").arg(keyID));
    key.First();
    return {key.FieldByName(QStringLiteral("Serial"))->AsString(), key.FieldByName(QStringLiteral("FolioCurrent"))->AsInteger()};
}

// ---- the operations -------------------------------------------------------------------------

TCFDiToolOperation::TCFDiToolOperation(TDataBaseConnection& AConnection, ICFDiLog& ALog, TCFDiClock AClock)
    : FConnection(AConnection), FLog(ALog), FClock(AClock ? std::move(AClock) : CFDiSystemClock())
{
}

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
    if (keyRow.IsEmpty() || keyRow.FieldByName(QStringLiteral("ID"))->AsInteger() == 0)
        throw Exception(FormatParams(QStringLiteral("No se han configurado juego de llaves criptograficas para la tienda {0} y documento {1}"),
                                     {Variant(AStoreID), Variant(ADocumentType)}));
    FillCFDiKeys(AEngine, keyRow);
    // Read here, where the store and the key row are known: the seal's own message names neither.
    try {
        TX509Certificate certificate;
        certificate.LoadFromBytes(keyRow.FieldByName(QStringLiteral("PublicKey"))->AsBytes());
    } catch (Exception& e) {
        e.SetMessage(QStringLiteral("%1 Store %2, CFDiKey row ID %3 (column PublicKey).")
                         .arg(e.Message())
                         .arg(AStoreID)
                         .arg(keyRow.FieldByName(QStringLiteral("ID"))->AsInteger()));
        throw;
    }
}
