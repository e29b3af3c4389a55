#include "workbench/cfdi/CFDiGlobalSustitution.h"

#include "cfdi/pac/ServicePAC.h"
#include "cfdi/pac/ServicePACProviders.h"
#include "common/datasets/DataSets.h"
#include "common/log/Logger.h"
#include "common/util/Util.h"
#include "common/xml/LibXml2Object.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/records/Records.h"
#include "platform/core/Format.h"
#include "platform/dataset/ClientDataSet.h"
#include "workbench/cfdi/CFDiReStamp.h"

namespace {

const QString DocumentTable = QStringLiteral("CFDiDocument");
const QString FileTable = QStringLiteral("CFDiFile");

constexpr int StatusActive = 1;
constexpr int StatusCancelled = 2;

TXmlNode FirstNode(TXmlObject& AXml, const QString& AXPath)
{
    const TXmlNodeList nodes = AXml.SelectNodes(AXPath);
    return nodes.Length > 0 ? nodes.Item.first() : TXmlNode{};
}

QString Text(const TClientDataSet& ARow, const char* AName)
{
    return ARow.FieldByName(QString::fromLatin1(AName))->AsString();
}

int Integer(const TClientDataSet& ARow, const char* AName)
{
    return ARow.FieldByName(QString::fromLatin1(AName))->AsInteger();
}

void SetField(TClientDataSet& ARow, const char* AName, const Variant& AValue)
{
    ARow.FieldByName(QString::fromLatin1(AName))->SetValue(AValue);
}

// A new row's ID: the database's own where the column is an identity; where the data layer knows
// none (SQLite) the next after the table's largest, inside the caller's transaction. Never the ID
// a copy brought along.
void NewRowID(TDataBaseConnection& ACnn, TDBRecords& ARecords, const QString& ATable, TClientDataSet& ARow)
{
    bool identity = false;
    if (const std::shared_ptr<TDBTable> table = ARecords.Table(ATable)) {
        table->Columns().Lock();
        const std::shared_ptr<TDBColumn> column = table->Columns().GetItem(QStringLiteral("ID"));
        identity = column && column->IsAutoIncrement();
        table->Columns().UnLock();
    }
    TField* id = ARow.FieldByName(QStringLiteral("ID"));
    id->Required = false;
    id->SetValue(identity ? Variant::Null()
                          : Variant(TUtil::VarToInt(ACnn.ExecuteScalar(QStringLiteral("SELECT MAX(ID) FROM %1").arg(ATable))) + 1));
}

// The ID of the row a UUID names: what was just inserted is found by what identifies it, on every
// engine, never by a counter another statement may have moved.
int IDOfUUID(TDataBaseConnection& ACnn, const QString& ATable, const QString& AUUID)
{
    const Variant id = ACnn.ExecuteScalar(QStringLiteral("SELECT ID FROM %1 WHERE UUID={0:s}").arg(ATable), {Variant(AUUID)});
    if (id.IsNullOrEmpty())
        throw Exception(QStringLiteral("The new %1 row %2 was not found").arg(ATable, AUUID));
    return id.ToInt();
}

} // namespace

// ---- the engine -----------------------------------------------------------------------------

void TCFDEngineCustomCorvade::GetCancelAcknowledgment()
{
    const std::unique_ptr<TServicePACEkomercioSUC> client = TServicePAC::Create<TServicePACEkomercioSUC>();
    client->SetFromDate(FromDate());
    client->SetToDate(ToDate());
    client->SetCFDEngine(this);
    client->SetCallback(Callback());
    client->RequestCancelAcknowledgment();
}

// ---- the operation --------------------------------------------------------------------------

QStringList TCFDiGlobalSustitution::Description()
{
    return {
        QStringLiteral("Funcionalidad:"),
        QString(),
        QStringLiteral("  1. Validacíon del UUID:"),
        QStringLiteral("     * Que pertenezca a un registro de la tabla CFDiDocument"),
        QStringLiteral("     * Tiene que ser una Factura Global y que su estatus sea de activa"),
        QStringLiteral("  2. Se procederá a su respectiva cancelación del CFDi"),
        QStringLiteral("  3. Se modificara el xml actual para eliminar el nodo de timbrado y agregarle el nodo de relacion con el uuid "
                       "recien cancelado"),
        QStringLiteral("  4. Se crea un nuevo registro CFDiDocument con el nuevo timbrado y se actualiza la relación hacia sus documentos "
                       "de venta incluidos"),
        QString(),
    };
}

void TCFDiGlobalSustitution::ProcessUUID(const QString& AUUID)
{
    try {
        DoTryProcessCFDiDocument(AUUID);
    } catch (...) {
        if (GlobalLogger)
            GlobalLogger->Log(CFDiErrorText(std::current_exception()), llError);
        throw;
    }
    AddLog(QStringLiteral("Process UUID: ") + AUUID + QStringLiteral(" [OK]\r\n"));
}

QString TCFDiGlobalSustitution::RewriteDocument(TXmlObject& ADocument, TCFDEngine& AEngine, TDateTime ANow)
{
    const QString cfdi = TCFDEngine::GetCFDiNamespace();
    TCFDiReStamp::RegisterPrefixes(ADocument);
    const QString oldStamp = ADocument.GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID"));
    if (const TXmlNode complemento = FirstNode(ADocument, QStringLiteral("//cfdi:Comprobante/cfdi:Complemento")); complemento.PtrNode != nullptr)
        complemento.Delete();

    const TXmlNode root = FirstNode(ADocument, QStringLiteral("//cfdi:Comprobante"));
    const TXmlNode emisor = FirstNode(ADocument, QStringLiteral("//cfdi:Comprobante/cfdi:Emisor"));
    if (root.PtrNode == nullptr || emisor.PtrNode == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: Empty result for XPath expression //cfdi:Comprobante/cfdi:Emisor"));
    const TXmlNode relacionados = root.AddPrev(ADocument.NewNodeElement(QStringLiteral("cfdi"), QStringLiteral("CfdiRelacionados"), cfdi), emisor);
    relacionados.SetAttribute(QStringLiteral("TipoRelacion"), QStringLiteral("04"));
    relacionados.Add(ADocument.NewNodeElement(QStringLiteral("cfdi"), QStringLiteral("CfdiRelacionado"), cfdi))
        .SetAttribute(QStringLiteral("UUID"), oldStamp);

    root.SetAttribute(QStringLiteral("Fecha"), FormatDateTime(QStringLiteral("yyyy-mm-dd\"T\"hh:nn:ss"), ANow, TFormatSettings::Invariant()));

    const TXmlNodeList zeroRate = ADocument.SelectNodes(QStringLiteral("//cfdi:Traslado[@TasaOCuota='0.000000']"));
    for (qsizetype i = zeroRate.Item.size() - 1; i >= 0; --i)
        zeroRate.Item[i].Delete();

    AEngine.ApplyCFDiRulesToXML(&ADocument);
    TCFDiReStamp::RegisterPrefixes(ADocument);
    return oldStamp;
}

void TCFDiGlobalSustitution::SealDocument(TXmlObject& ADocument, TCFDEngine& AEngine, const TCFDiKeyFolio& AFolio)
{
    const TXmlNode root = ADocument.Root();
    root.SetAttribute(QStringLiteral("Serie"), AFolio.Serial);
    root.SetAttribute(QStringLiteral("Folio"), QString::number(AFolio.Folio));
    const QString text = FormatXMLText(ADocument.GetText());
    TLibXml2Object check;
    check.Load(text);
    TCFDiReStamp::CheckCertificate(check, AEngine.PublicKey());
    AEngine.SetXML(text);
    AEngine.ProcessSign();
}

void TCFDiGlobalSustitution::StoreSubstitute(TClientDataSet& ADocument, const TCFDiStampedDocument& AStamped, const QString& ANewUUID)
{
    TDataBaseConnection& cnn = Connection();
    TDBRecords records(cnn);
    const int documentID = Integer(ADocument, "ID");
    const QString documentUUID = Text(ADocument, "UUID");
    TLibXml2Object stampedXml;
    stampedXml.Load(AStamped.Xml);
    const QString serial = stampedXml.Root().GetAttribute(QStringLiteral("Serie"));
    const QString folioText = stampedXml.Root().GetAttribute(QStringLiteral("Folio"));

    TCFDiTransaction transaction(cnn);
    // 14: the new file.
    const QString moduleName = TUtil::GetModuleName();
    TClientDataSet file;
    file.SetData(records.GetByID(FileTable, 0));
    file.Append();
    SetDefaultValues(&file);
    const TDateTime created = Now();
    NewRowID(cnn, records, FileTable, file);
    SetField(file, "CreationDate", Variant(created));
    SetField(file, "LastUpdate", Variant(created));
    SetField(file, "CreationUserID", Variant(CFDiSustitutionUserID));
    SetField(file, "LastUpdateUserID", Variant(CFDiSustitutionUserID));
    SetField(file, "XML", Variant(AStamped.Xml));
    SetField(file, "PDF", Variant::Null());
    SetField(file, "VoidSignature", Variant::Null());
    SetField(file, "SourceApp", Variant(moduleName));
    file.Post();
    const QString fileUUID = Text(file, "UUID");
    records.Insert(FileTable, file.FieldList());
    const int fileID = IDOfUUID(cnn, FileTable, fileUUID);

    // 15: the new document, a copy of the old row but for what makes it the substitute, with an
    // ID of its own (the copied one is the old row's).
    TClientDataSet newDocument;
    newDocument.SetData(records.GetByID(DocumentTable, 0));
    newDocument.Append();
    CopyFieldValues(&newDocument, &ADocument);
    NewRowID(cnn, records, DocumentTable, newDocument);
    SetField(newDocument, "UUID", Variant(ANewUUID));
    SetField(newDocument, "CreationDate", Variant(created));
    SetField(newDocument, "LastUpdate", Variant(created));
    SetField(newDocument, "CreationUserID", Variant(CFDiSustitutionUserID));
    SetField(newDocument, "LastUpdateUserID", Variant(CFDiSustitutionUserID));
    SetField(newDocument, "OriginCFDiDocumentUUID", Variant(documentUUID));
    SetField(newDocument, "OriginCFDiDocumentID", Variant(documentID));
    SetField(newDocument, "Serial", Variant(serial));
    SetField(newDocument, "Folio", Variant(folioText));
    SetField(newDocument, "DocumentDate", Variant(created));
    SetField(newDocument, "VoidDate", Variant::Null());
    SetField(newDocument, "VoidSignature", Variant::Null());
    SetField(newDocument, "DocumentStatusID", Variant(StatusActive));
    SetField(newDocument, "SourceApp", Variant(moduleName));
    SetField(newDocument, "StampUUID", Variant(AStamped.UUID));
    SetField(newDocument, "CFDiFileUUID", Variant(fileUUID));
    SetField(newDocument, "CFDiFileID", Variant(fileID));
    SetField(newDocument, "CFDiQueueUUID", Variant::Null());
    SetField(newDocument, "CFDiQueueID", Variant::Null());
    SetField(newDocument, "OriginalString", Variant(AStamped.OriginalString));
    SetField(newDocument, "OriginalStringSAT", Variant(AStamped.OriginalStringSAT));
    SetField(newDocument, "SelloDigitalCFD", Variant(AStamped.Signature));
    // The row's own copy of the document is the substitute's, not the old stamped one.
    if (newDocument.FindField(QStringLiteral("XML")) != nullptr)
        SetField(newDocument, "XML", Variant(AStamped.Xml));
    newDocument.Post();
    records.Insert(DocumentTable, newDocument.FieldList());
    const int newDocumentID = IDOfUUID(cnn, DocumentTable, ANewUUID);

    // 16: the sales documents follow.
    cnn.Execute(QStringLiteral("UPDATE SaleDocument SET CFDiDocumentID={0}, CFDiDocumentUUID={1:s}, CFDiDocumentFolio={2:s} "
                               "WHERE CFDiDocumentUUID={3:s}"),
                {Variant(newDocumentID), Variant(ANewUUID), Variant(serial + QStringLiteral("-") + folioText), Variant(documentUUID)});
    transaction.Commit();
}

void TCFDiGlobalSustitution::DoTryProcessCFDiDocument(const QString& AUUID)
{
    TDataBaseConnection& cnn = Connection();
    TDBRecords records(cnn);
    TCFDEngineCustomCorvade engine;

    // 1-2: the document, and what makes it no candidate.
    TClientDataSet document;
    document.SetData(records.GetByUUID(DocumentTable, AUUID));
    if (document.IsEmpty())
        throw Exception(QStringLiteral("El registro no existe"));
    document.First();
    const int documentID = Integer(document, "ID");
    // The row's own UUID names its files, however the line was typed.
    const QString documentUUID = Text(document, "UUID");
    const TCFDiClaim claim(cnn, DocumentTable, documentUUID);
    // Read again now that it is ours: a run that held it until now may have changed it.
    document.SetData(records.GetByID(DocumentTable, documentID));
    if (document.IsEmpty())
        throw Exception(QStringLiteral("El registro no existe"));
    document.First();
    TCFDiProgress progress(QStringLiteral("substitution"), documentUUID);
    // The substitute a run of this tool stored (the one row it makes about this document).
    const int substitutes = TUtil::VarToInt(
        cnn.ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM CFDiDocument WHERE OriginCFDiDocumentID={0} AND CreationUserID={1}"),
                          {Variant(documentID), Variant(CFDiSustitutionUserID)}));

    // A substitute the PAC stamped in an earlier run that could not store it: stored from its file,
    // with the folio it was stamped with.
    if (progress.Has(QStringLiteral("Stamp"))) {
        if (substitutes == 0) {
            const TCFDiStampedDocument stamped = ReadCFDiKeptStamp(engine, progress);
            AddLog(QStringLiteral("[Resumed] The PAC stamped the substitute %1 in an earlier run; storing it from \"%2\"")
                       .arg(stamped.UUID, progress.Value(QStringLiteral("StampFile"))));
            QString newUUID = progress.Value(QStringLiteral("NewDocumentUUID"));
            if (newUUID.isEmpty())
                newUUID = TUtil::NewUUID();
            AfterCFDiStamp({stamped.UUID, progress.Value(QStringLiteral("StampFile")), stamped.Xml, QString(), QString()},
                           [&] { StoreSubstitute(document, stamped, newUUID); });
        }
        ClearProgress(progress);
        return;
    }

    int status = Integer(document, "DocumentStatusID");
    if ((status != StatusActive && status != StatusCancelled) || Integer(document, "RecordStatusID") != 1)
        throw Exception(QStringLiteral("El documento no tiene un estatus Activo, Cancelado sin acuse o completado"));
    if (Integer(document, "Factor") < 0)
        throw Exception(QStringLiteral("El CFDi es de tipo Egreso"));
    QString voidSignature = Text(document, "VoidSignature");
    // This tool cancelled it in an earlier run and has not stored its substitute yet: the substitute
    // is made now. Any other document with an acknowledgement was cancelled already, whatever its
    // status says (the re-stamp keeps status 1): it is refused, never cancelled a second time.
    const bool cancelledUnreplaced =
        status == StatusCancelled && Integer(document, "LastUpdateUserID") == CFDiSustitutionUserID && substitutes == 0;
    if (!voidSignature.isEmpty() && !cancelledUnreplaced)
        throw Exception(QStringLiteral("El documento ya está Cancelado"));

    // 3: its file, its PAC and the keys of its store and document type.
    TClientDataSet file;
    file.SetData(records.GetByID(FileTable, Integer(document, "CFDiFileID")));
    TClientDataSet pac;
    pac.SetData(records.GetByID(QStringLiteral("CFDiPAC"), Integer(document, "CFDiPACID")));
    const int storeID = Integer(document, "StoreID");
    const int documentTypeID = Integer(document, "DocumentTypeID");
    TClientDataSet key;
    key.SetData(cnn.Select(QStringLiteral("SELECT * FROM CFDiKey WHERE StoreID={0} AND DocumentTypeID={1}"),
                           {Variant(storeID), Variant(documentTypeID)}));
    if (!key.IsEmpty())
        key.First();
    if (key.IsEmpty() || Integer(key, "ID") == 0)
        throw Exception(FormatParams(QStringLiteral("No se han configurado juego de llaves criptograficas para la tienda {0} y documento {1}"),
                                     {Variant(storeID), Variant(documentTypeID)}));
    CheckCFDiKeyCertificate(key, storeID);

    // 4: a stamped document without a substitution relation.
    if (!file.IsEmpty())
        file.First();
    const QString storedXml = file.IsEmpty() ? QString() : Text(file, "XML");
    if (storedXml.isEmpty())
        throw Exception(QStringLiteral("XML vacío"));
    TLibXml2Object working;
    working.Load(storedXml);
    TCFDiReStamp::RegisterPrefixes(working);
    if (!working.ExistsNode(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID")))
        throw Exception(QStringLiteral("El xml no esta timbrado"));
    if (working.ExistsNode(QStringLiteral("//cfdi:CfdiRelacionados/@TipoRelacion"))
        && working.GetNodeValue(QStringLiteral("//cfdi:CfdiRelacionados/@TipoRelacion")) == QLatin1String("04"))
        throw Exception(QStringLiteral("El xml ya tiene un documento relacionado"));

    // 5-6: the substitute and the engine.
    const QString oldStamp = RewriteDocument(working, engine, Now());
    if (!pac.IsEmpty()) {
        pac.First();
        FillCFDiPAC(engine.PAC(), pac);
    }
    FillCFDiKeys(engine, key);

    // The substitute as it will be sealed (the key's series and its next folio, which is only
    // taken once the old document is cancelled, or the folio an earlier run took for it): what the
    // schema, the key or the certificate refuse is refused now, while nothing is cancelled.
    const bool folioTaken = progress.Has(QStringLiteral("Folio"));
    TCFDiKeyFolio folio{Text(key, "Serial"), Integer(key, "FolioCurrent") + 1};
    if (folioTaken)
        folio = {progress.Value(QStringLiteral("Serial")), progress.Value(QStringLiteral("Folio")).toInt()};
    SealDocument(working, engine, folio);

    // Nothing irreversible before "Log" can keep what the PAC gives back.
    CheckCFDiLogFolder(progress);

    // 7-17 in steps; what a step wrote stays when a later one fails, and the progress says which
    // steps are done.
    cnn.Open();
    const auto kept = std::make_shared<TCFDiKeptStamp>();
    engine.SetCallback(CFDiKeepStampCallback(CFDiLogCallback(Log()), kept, &progress));
    engine.SetXML(storedXml);

    TDateTime voidDate = document.FieldByName(QStringLiteral("VoidDate"))->AsDateTime();
    if (status == StatusActive) {
        claim.Confirm();
        const QString keptIn = CancelCFDi(engine, progress, Log());
        AddLog(QStringLiteral("[OK] CFDi Cancelled!"));
        const TDateTime now = Now();
        status = StatusCancelled;
        voidDate = now;
        voidSignature = engine.VoidSignature();
        AfterCFDiCancel(oldStamp, voidSignature, keptIn, [&] {
            UpdateCFDiRow(cnn, DocumentTable, documentID,
                          {{ftDateTime, QStringLiteral("LastUpdate"), Variant(now)},
                           {ftInteger, QStringLiteral("LastUpdateUserID"), Variant(CFDiSustitutionUserID)},
                           {ftInteger, QStringLiteral("DocumentStatusID"), Variant(status)},
                           {ftDateTime, QStringLiteral("VoidDate"), Variant(voidDate)},
                           {ftWideMemo, QStringLiteral("VoidSignature"), Variant(voidSignature)}});
        });
        try {
            progress.Remove({QStringLiteral("Cancelled"), QStringLiteral("Acknowledgement"), QStringLiteral("Confirmed")});
        } catch (...) {
            AddLog(QStringLiteral("[WARNING] ") + CFDiErrorText(std::current_exception()));
        }
    } else if (cancelledUnreplaced && !voidSignature.isEmpty()) {
        AddLog(QStringLiteral("[Resumed] The CFDi was cancelled in an earlier run and not replaced: stamping its substitute"));
        engine.SetVoidSignature(voidSignature);
    } else {
        AddLog(QStringLiteral("[OK] CFDi already cancelled on PAC"));
    }

    if (voidSignature.isEmpty()) {
        AddLog(QStringLiteral("Sending CancelAcknowledgment to PAC..."));
        engine.SetFromDate(voidDate);
        engine.SetToDate(voidDate);
        engine.GetCancelAcknowledgment();
        AddLog(QStringLiteral("[OK] CFDi GetCancelAcknowledgment"));
        voidSignature = engine.VoidSignature();
        UpdateCFDiRow(cnn, DocumentTable, documentID,
                      {{ftDateTime, QStringLiteral("LastUpdate"), Variant(Now())},
                       {ftInteger, QStringLiteral("LastUpdateUserID"), Variant(CFDiSustitutionUserID)},
                       {ftWideMemo, QStringLiteral("VoidSignature"), Variant(voidSignature)}});
    }

    AddLog(QStringLiteral("[Acuse] ") + engine.VoidSignature());
    if (voidSignature.isEmpty()) {
        AddLog(QStringLiteral("No se ha recibido acuse de cancelación, reintente más tarde"));
        return;
    }

    // 12: the folio, committed before the substitute goes to the PAC: once sent it is the
    // substitute's, kept in the progress for a later run, and no other document takes it. It is in
    // the progress before it is committed, so it never belongs to nothing.
    claim.Confirm();
    bool reuse = false;
    if (folioTaken) {
        reuse = HoldsKeyFolio(cnn, Integer(key, "ID"), folio, progress);
        if (reuse)
            AddLog(QStringLiteral("[Resumed] Folio %1%2 taken in an earlier run").arg(folio.Serial).arg(folio.Folio));
        else
            AddLog(QStringLiteral("[Resumed] Folio %1%2 of an earlier run was never committed nor sent: a new one is taken")
                       .arg(folio.Serial)
                       .arg(folio.Folio));
    }
    if (!reuse) {
        TCFDiTransaction transaction(cnn);
        folio = TakeKeyFolio(cnn, Integer(key, "ID"));
        UpdateCFDiRow(cnn, QStringLiteral("CFDiKey"), Integer(key, "ID"),
                      {{ftDateTime, QStringLiteral("LastUpdate"), Variant(Now())},
                       {ftInteger, QStringLiteral("LastUpdateUserID"), Variant(CFDiSustitutionUserID)}});
        progress.Set({{QStringLiteral("Serial"), folio.Serial}, {QStringLiteral("Folio"), QString::number(folio.Folio)}});
        CommitKeyFolio(transaction, progress, folio);
    }

    // 13: sealed and stamped.
    SealDocument(working, engine, folio);
    const QString newDocumentUUID = TUtil::NewUUID();
    progress.Set(QStringLiteral("NewDocumentUUID"), newDocumentUUID);
    claim.Confirm();
    AddLog(QStringLiteral("Sending stamping to PAC..."));
    engine.SetCFDiDocUUID(newDocumentUUID);
    AfterCFDiStamp(*kept, [&] {
        engine.ProcessStamping();
        const TCFDiStampedDocument stamped = CFDiStampedOfEngine(engine);
        AddLog(QStringLiteral("[OK] CFDi Stamping!"));
        AddLog(QStringLiteral("[XML] ") + stamped.Xml);
        if (!kept->Error.isEmpty())
            AddLog(QStringLiteral("[WARNING] ") + kept->Error);
        if (!kept->ProgressError.isEmpty())
            AddLog(QStringLiteral("[WARNING] ") + kept->ProgressError);
        // 14-17: the substitute, its file and the sales, in one transaction.
        StoreSubstitute(document, stamped, newDocumentUUID);
    });
    ClearProgress(progress);
}

void TCFDiGlobalSustitution::ClearProgress(TCFDiProgress& AProgress) const
{
    if (!AProgress.Clear())
        AddLog(QStringLiteral("[WARNING] The document is done, but its progress file \"%1\" could not be removed: remove it by hand")
                   .arg(AProgress.FileName()));
}
