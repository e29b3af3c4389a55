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

#include <QDir>
#include <QSaveFile>

#include <algorithm>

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
