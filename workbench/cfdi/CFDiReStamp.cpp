/*
 * Re-stamps the CFDiDocument row named by a UUID, and hands the UUID to the on-account payment
 * path only when no such row exists. A run claims the row (TCFDiClaim) and reads it again. It then
 * either records a stamp that an earlier run kept in its progress, or refuses a cancelled or
 * already re-stamped document. Otherwise it builds the replacement: a new date, and for a document
 * with an origin, a relation, a summary concept and that concept's transfers. It then checks the
 * certificate and seals. If the old document was stamped, that stamp is cancelled first. Finally
 * the replacement is stamped and stored in CFDiDocument and CFDiFile. The progress file, named
 * "restamp" plus the row's UUID, carries state between runs and is cleared once the row says it
 * all.
 */
#include "workbench/cfdi/CFDiReStamp.h"

#include "common/ssl/Certificate.h"
#include "common/util/Util.h"
#include "common/xml/LibXml2Object.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/records/Records.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Params.h"

#include <cmath>

namespace {

// Every UpdateRow call and every claim in this file works on this table, so UpdateRow can only
// write CFDiDocument rows; file rows go through UpdateCFDiRow.
const QString CFDiTable = QStringLiteral("CFDiDocument");
// A DocumentStatusID equal to this refuses the document. The refusal happens even when the row is
// one this tool cancelled and has not yet replaced.
constexpr int StatusCancelled = 2;

// Gives the first match of the XPath, or a default node whose PtrNode is null; callers test
// PtrNode before using the node.
TXmlNode FirstNode(TXmlObject& AXml, const QString& AXPath)
{
    const TXmlNodeList nodes = AXml.SelectNodes(AXPath);
    return nodes.Length > 0 ? nodes.Item.first() : TXmlNode{};
}

// A number written in a CFDI attribute ("1160.00"); no text counts as 0.
long double Number(const QString& AText)
{
    // The invariant settings make "." the decimal separator whatever the machine's locale, so
    // "1160.00" always reads as 1160.
    if (AText.isEmpty())
        return 0;
    return StrToFloat(AText, TFormatSettings::Invariant());
}

// TDateTime holds days, so the value is scaled to whole seconds: half a day gives 43200. The
// certificate check compares at this granularity, so a millisecond difference cannot reject a
// date.
qint64 Seconds(TDateTime AValue)
{
    return std::llround(AValue.Val * 86400.0);
}

// One column to write: its parameter type, its name and its value.
struct TColumn {
    TFieldType Type;
    QString Name;
    Variant Value;
};

// Writes the columns of the row with that ID, and nothing else of it.
void UpdateRow(TDataBaseConnection& ACnn, int AID, const QList<TColumn>& AColumns)
{
    // ID is created first and names the row; each column follows as a parameter of its own type.
    TParams params;
    params.CreateParam(ftInteger, QStringLiteral("ID")).SetValue(Variant(AID));
    for (const TColumn& c : AColumns)
        params.CreateParam(c.Type, c.Name).SetValue(c.Value);
    TDBRecords(ACnn).Update(CFDiTable, params);
}

} // namespace

// The help text shown to the tool's user; the empty strings are blank lines between its
// paragraphs.
QStringList TCFDiReStamp::Description()
{
    return {
        QStringLiteral("Funcionalidad:"),
        QString(),
        QStringLiteral("* UUID de un CFDiDocument:"),
        QStringLiteral("   ** Caso 1. El registro en CFDiDocument ya está timbrado. Se procede a primero mandar la cancelación del CFDi "
                       "al PAC y posteriormente se actualiza la fecha en el XML y se vuelve a sellar, y por último se manda a timbrar "
                       "al PAC."),
        QStringLiteral("   ** Caso 2. El registro en CFDiDocument solo tiene un xml sin timbrar. Solo se le actualiza la fecha al xml y "
                       "se sella y por último se manda a timbrar."),
        QStringLiteral("   ** Nota: Una vez procesados con esta herramienta; los registros en la base de datos se quedan con un usario "
                       "-15 y el acuse de recibo de cancelación (en caso de que aplique), PERO el DocumentStatusID indica completado y "
                       "no cancelado. En caso de tratar de volverlo a retimbrar, el sistema debe de enviarle un error de que el "
                       "documento ya esta cancelado o reporcesado."),
        QString(),
        QStringLiteral("* UUID de un OnAccountPayment:"),
        QStringLiteral("   ** Solo se genera el CFDi del pago en caso de no tenerlo; y se envia correo al cliente"),
    };
}

// The && short-circuits: the payment path runs only when no CFDiDocument row has the UUID, and the
// error is logged only when neither path found a row.
void TCFDiReStamp::ProcessUUID(const QString& AUUID)
{
    if (!DoTryProcessCFDiDocument(AUUID) && !DoTryProcessOnAccountPayment(AUUID))
        AddLog(QStringLiteral("[ERROR] Not record found"));
}

// Must run on each loaded document before any XPath here, since every query uses the "cfdi" and
// "tfd" prefixes.
void TCFDiReStamp::RegisterPrefixes(TXmlObject& AXml)
{
    AXml.XPathInit();
    AXml.XPathRegisterNameSpace(QStringLiteral("cfdi"), TCFDEngine::GetCFDiNamespace());
    AXml.XPathRegisterNameSpace(QStringLiteral("tfd"), TCFDEngine::GetTFDNamespace());
}

// Deletes only the first TimbreFiscalDigital under a Complemento and leaves that Complemento in
// place, possibly empty; PrepareDocument removes an empty one.
bool TCFDiReStamp::RemoveStamp(TXmlObject& ADocument)
{
    const TXmlNode stamp = FirstNode(ADocument, QStringLiteral("//cfdi:Complemento/tfd:TimbreFiscalDigital"));
    if (stamp.PtrNode == nullptr)
        return false;
    stamp.Delete();
    return true;
}

void TCFDiReStamp::PrepareDocument(TXmlObject& ADocument, TXmlObject* AOrigin, TDateTime ANow)
{
    const QString cfdi = TCFDEngine::GetCFDiNamespace();
    const TXmlNode complemento = FirstNode(ADocument, QStringLiteral("//cfdi:Comprobante/cfdi:Complemento"));
    // The first Complemento is deleted only when it has no child elements left, for example once
    // RemoveStamp took its only stamp; a Complemento holding other complements stays.
    if (complemento.PtrNode != nullptr && ADocument.SelectNodes(QStringLiteral("//cfdi:Comprobante/cfdi:Complemento[1]/*")).Length == 0)
        complemento.Delete();

    const TXmlNode root = FirstNode(ADocument, QStringLiteral("//cfdi:Comprobante"));
    if (root.PtrNode == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: Empty result for XPath expression //cfdi:Comprobante"));
    // Fecha is now minus 120 × 60 × 1000 ms, that is two hours earlier: a now of 14:30:05 writes
    // 12:30:05, and just after midnight it falls on the previous day. CheckCertificate later tests
    // this written value.
    root.SetAttribute(QStringLiteral("Fecha"),
                      FormatDateTime(QStringLiteral("yyyy-mm-dd\"T\"hh:nn:ss"), IncMilliSecond(ANow, -120LL * 60 * 1000),
                                     TFormatSettings::Invariant()));
    // Without an origin the document only gets its new date and loses an empty Complemento.
    if (AOrigin == nullptr)
        return;

    // A document about its origin: the origin's stamp as a relation, one concept for the share
    // of the origin's balance, the document's transfers on it.
    TXmlObject& origin = *AOrigin;
    const TXmlNode originRoot = origin.Root();
    // The discount is folded into SubTotal and the attribute is dropped. For example, SubTotal
    // 1000 with Descuento 100 becomes SubTotal "900.00" with no Descuento.
    if (root.HasAttribute(QStringLiteral("Descuento"))) {
        const long double subTotal = Number(root.GetAttribute(QStringLiteral("SubTotal"))) - Number(root.GetAttribute(QStringLiteral("Descuento")));
        root.SetAttribute(QStringLiteral("SubTotal"), FormatFloat(QStringLiteral("0.00"), subTotal, TFormatSettings::Invariant()));
        FirstNode(ADocument, QStringLiteral("//cfdi:Comprobante/@Descuento")).Delete();
    }
    // The relation is added only when none exists, so a document that already has one keeps it
    // unchanged. The new node is inserted just before Emisor.
    if (!ADocument.ExistsNode(QStringLiteral("//cfdi:CfdiRelacionados"))) {
        const TXmlNode emisor = FirstNode(ADocument, QStringLiteral("//cfdi:Comprobante/cfdi:Emisor"));
        if (emisor.PtrNode == nullptr)
            throw ELibXml2Error(QStringLiteral("Error: Empty result for XPath expression //cfdi:Comprobante/cfdi:Emisor"));
        const QString originUUID = origin.GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID"));
        const TXmlNode relacionados =
            root.AddPrev(ADocument.NewNodeElement(QStringLiteral("cfdi"), QStringLiteral("CfdiRelacionados"), cfdi), emisor);
        relacionados.SetAttribute(QStringLiteral("TipoRelacion"), QStringLiteral("03"));
        relacionados.Add(ADocument.NewNodeElement(QStringLiteral("cfdi"), QStringLiteral("CfdiRelacionado"), cfdi))
            .SetAttribute(QStringLiteral("UUID"), originUUID);
    }

    // The summary concept stands before the document's taxes; without them there is no place the
    // schema allows for it with its transfers.
    const TXmlNode impuestos = FirstNode(ADocument, QStringLiteral("//cfdi:Comprobante/cfdi:Impuestos"));
    if (impuestos.PtrNode == nullptr)
        throw ECFDException(QStringLiteral("The CFDi has no cfdi:Impuestos element: its summary concept has no place"));
    // Any existing concepts are replaced by the single summary concept built below.
    if (const TXmlNode old = FirstNode(ADocument, QStringLiteral("//cfdi:Comprobante/cfdi:Conceptos")); old.PtrNode != nullptr)
        old.Delete();
    // Inserted as the sibling just before the document-level Impuestos, which must exist, as
    // checked above.
    const TXmlNode conceptos =
        root.AddPrev(ADocument.NewNodeElement(QStringLiteral("cfdi"), QStringLiteral("Conceptos"), cfdi),
                     FirstNode(ADocument, QStringLiteral("//cfdi:Comprobante/cfdi:Impuestos")));
    const TXmlNode concepto = conceptos.Add(ADocument.NewNodeElement(QStringLiteral("cfdi"), QStringLiteral("Concepto"), cfdi));
    const TXmlNode conceptTaxes = concepto.Add(ADocument.NewNodeElement(QStringLiteral("cfdi"), QStringLiteral("Impuestos"), cfdi));
    const TXmlNode traslados = conceptTaxes.Add(ADocument.NewNodeElement(QStringLiteral("cfdi"), QStringLiteral("Traslados"), cfdi));

    const long double originTotal = Number(originRoot.GetAttribute(QStringLiteral("Total")));
    // The share is the document's Total over the origin's Total, in percent: 580 over 1160 gives
    // 50, written as "50.00% del saldo del CFDi con folio: " followed by Serie and Folio with no
    // separator. An origin total of 0 gives 0 instead of dividing by zero.
    const long double share = originTotal == 0 ? 0 : Number(root.GetAttribute(QStringLiteral("Total"))) / originTotal * 100;
    const QString subTotal = root.GetAttribute(QStringLiteral("SubTotal"));
    concepto.SetAttribute(QStringLiteral("ClaveProdServ"), QStringLiteral("84111506"));
    concepto.SetAttribute(QStringLiteral("Cantidad"), QStringLiteral("1"));
    concepto.SetAttribute(QStringLiteral("ClaveUnidad"), QStringLiteral("ACT"));
    concepto.SetAttribute(QStringLiteral("Descripcion"),
                          FormatParams(QStringLiteral("{0:n2}% del saldo del CFDi con folio: {1}{2}"),
                                       {Variant(share), Variant(originRoot.GetAttribute(QStringLiteral("Serie"))),
                                        Variant(originRoot.GetAttribute(QStringLiteral("Folio")))}));
    // Cantidad is 1, so the unit value and the amount both equal the SubTotal, which already has
    // any discount taken out.
    concepto.SetAttribute(QStringLiteral("ValorUnitario"), subTotal);
    concepto.SetAttribute(QStringLiteral("Importe"), subTotal);

    // Each document-level transfer becomes one transfer of the concept, with the same attributes.
    const TXmlNodeList transfers = ADocument.SelectNodes(QStringLiteral("//cfdi:Comprobante/cfdi:Impuestos/cfdi:Traslados/cfdi:Traslado"));
    for (const TXmlNode& transfer : transfers.Item) {
        const TXmlNode traslado = traslados.Add(ADocument.NewNodeElement(QStringLiteral("cfdi"), QStringLiteral("Traslado"), cfdi));
        const long double rate = Number(transfer.GetAttribute(QStringLiteral("TasaOCuota")));
        // The Base is derived back from the tax: Importe 160 at TasaOCuota 0.160000 gives
        // 1000.000000. A zero rate, or any result at or below 0.000001, is written as "0.000001".
        long double base = rate == 0 ? 0 : Number(transfer.GetAttribute(QStringLiteral("Importe"))) / rate;
        if (base <= 0.000001L)
            base = 0.000001L;
        traslado.SetAttribute(QStringLiteral("Base"), FormatFloat(QStringLiteral("0.000000"), base, TFormatSettings::Invariant()));
        // Only these four attributes are copied, and only those the source transfer has.
        for (const char* name : {"Impuesto", "TipoFactor", "TasaOCuota", "Importe"}) {
            const QString attribute = QString::fromLatin1(name);
            if (transfer.HasAttribute(attribute))
                traslado.SetAttribute(attribute, transfer.GetAttribute(attribute));
        }
    }
    // A document without transfers gives its concept no taxes: the SAT allows no empty nodes.
    if (transfers.Length == 0)
        conceptTaxes.Delete();
}

// Two checks are made. NoCertificado must equal the serial of the certificate in APublicKey. Fecha
// must parse as ISO 8601 and lie within the certificate's NotBefore and NotAfter, in whole
// seconds. Fecha is read from the document, so this must come after PrepareDocument has set it.
void TCFDiReStamp::CheckCertificate(TXmlObject& ADocument, const QByteArray& APublicKey)
{
    TX509Certificate certificate;
    certificate.LoadFromBytes(APublicKey);
    const TXmlNode root = ADocument.Root();
    if (root.GetAttribute(QStringLiteral("NoCertificado")) != certificate.SerialNumber())
        throw ECFDException(QStringLiteral("El número de certificado configurado no coincide con el número del certificado físico"));
    TDateTime fecha;
    if (!TryISO8601ToDate(root.GetAttribute(QStringLiteral("Fecha")), fecha) || Seconds(certificate.NotBefore()) > Seconds(fecha)
        || Seconds(certificate.NotAfter()) < Seconds(fecha))
        throw ECFDException(QStringLiteral("La fecha del Comprobante Fiscal Digital no es válida de acuerdo a la vigencia del certificado"));
}

// Both rows are written inside one transaction, and Commit is reached only when every update
// succeeded; an exception before it leaves the commit undone. The file row is written only when
// AFileID is not 0.
void TCFDiReStamp::StoreStamped(int AID, int AFileID, const TCFDiStampedDocument& AStamped)
{
    TDataBaseConnection& cnn = Connection();
    const TDateTime now = Now();
    TCFDiTransaction transaction(cnn);
    UpdateRow(cnn, AID,
              {{ftDateTime, QStringLiteral("LastUpdate"), Variant(now)},
               {ftInteger, QStringLiteral("LastUpdateUserID"), Variant(CFDiToolUserID)},
               {ftWideString, QStringLiteral("StampUUID"), Variant(AStamped.UUID)},
               {ftWideMemo, QStringLiteral("XML"), Variant(AStamped.Xml)},
               {ftWideMemo, QStringLiteral("OriginalString"), Variant(AStamped.OriginalString)},
               {ftWideMemo, QStringLiteral("OriginalStringSAT"), Variant(AStamped.OriginalStringSAT)}});
    // The file row is what the reprint and the ERP's PDFs read: it carries the current document.
    if (AFileID != 0)
        UpdateCFDiRow(cnn, QStringLiteral("CFDiFile"), AFileID,
                      {{ftDateTime, QStringLiteral("LastUpdate"), Variant(now)},
                       {ftInteger, QStringLiteral("LastUpdateUserID"), Variant(CFDiToolUserID)},
                       {ftWideMemo, QStringLiteral("XML"), Variant(AStamped.Xml)}});
    transaction.Commit();
}

// Returns false when no row has the UUID or the row is gone after the claim; otherwise returns
// true. Refusals are logged, while preparing, sealing, certificate, cancelling, stamping and
// storing errors raise.
bool TCFDiReStamp::DoTryProcessCFDiDocument(const QString& AUUID)
{
    TDataBaseConnection& cnn = Connection();
    TClientDataSet row;
    row.SetData(cnn.Select(QStringLiteral("SELECT * FROM CFDiDocument WHERE UUID={0:s}"), {Variant(AUUID)}));
    if (row.IsEmpty())
        return false;
    row.First();
    const int id = row.FieldByName(QStringLiteral("ID"))->AsInteger();
    // The row's own UUID names its files, however the line was typed.
    const QString rowUUID = row.FieldByName(QStringLiteral("UUID"))->AsString();
    // The claim is held until the method returns. It is keyed by the row's UUID as stored, so
    // differently typed input still claims the same row.
    const TCFDiClaim claim(cnn, CFDiTable, rowUUID);
    // Read again now that it is ours: a run that held it until now may have changed it.
    row.SetData(cnn.Select(QStringLiteral("SELECT * FROM CFDiDocument WHERE ID={0}"), {Variant(id)}));
    if (row.IsEmpty())
        return false;
    row.First();
    const int fileID = TUtil::VarToInt(row.FieldByName(QStringLiteral("CFDiFileID"))->Value());
    const QString xml = row.FieldByName(QStringLiteral("XML"))->AsString();
    TCFDiProgress progress(QStringLiteral("restamp"), rowUUID);

    // A document the PAC stamped in an earlier run that could not record it: recorded from its file.
    if (progress.Has(QStringLiteral("Stamp"))) {
        const QString stamp = progress.Value(QStringLiteral("Stamp"));
        if (row.FieldByName(QStringLiteral("StampUUID"))->AsString().compare(stamp, Qt::CaseInsensitive) != 0) {
            TCFDEngine engine;
            const TCFDiStampedDocument stamped = ReadCFDiKeptStamp(engine, progress);
            AddLog(QStringLiteral("[Resumed] The PAC stamped the CFDi %1 in an earlier run; recording it from \"%2\"")
                       .arg(stamp, progress.Value(QStringLiteral("StampFile"))));
            // The store runs through AfterCFDiStamp with the stamp's UUID, its file and the XML
            // read from that file, with no second call to the PAC.
            AfterCFDiStamp({stamped.UUID, progress.Value(QStringLiteral("StampFile")), stamped.Xml, QString(), QString()},
                           [&] { StoreStamped(id, fileID, stamped); });
            AddLog(QStringLiteral("[OK] CFDi Stamping!"));
        }
        ClearProgress(progress);
        return true;
    }

    // Returning true keeps ProcessUUID from also trying the UUID as a payment.
    if (xml.isEmpty()) {
        AddLog(QStringLiteral("[ERROR] XML empty"));
        return true;
    }
    TLibXml2Object document;
    document.Load(xml);
    RegisterPrefixes(document);
    const bool stamped = document.ExistsNode(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID"));
    const int lastUser = row.FieldByName(QStringLiteral("LastUpdateUserID"))->AsInteger();
    const QString voidSignature = row.FieldByName(QStringLiteral("VoidSignature"))->AsString();
    // A run that cancelled the document and then failed leaves it cancelled without a stamp: such a
    // document is replaced now; one re-stamped or cancelled elsewhere is refused.
    const bool cancelledUnreplaced = !stamped && lastUser == CFDiToolUserID && !voidSignature.isEmpty();
    // Refused: any void signature on a row that is not such a leftover, or a cancelled status even
    // on a leftover.
    if ((!voidSignature.isEmpty() && !cancelledUnreplaced) || row.FieldByName(QStringLiteral("DocumentStatusID"))->AsInteger() == StatusCancelled) {
        AddLog(QStringLiteral("[ERROR] CFDi Cancelled"));
        return true;
    }
    // Stamped by this tool already (one that was never stamped before keeps no acknowledgement):
    // a second run on the same list must not cancel the stamp it made minutes ago.
    if (stamped && lastUser == CFDiToolUserID) {
        AddLog(QStringLiteral("[ERROR] CFDi already re-stamped: its stamp %1 was made by this tool")
                   .arg(document.GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID"))));
        return true;
    }

    TCFDEngine engine;
    try {
        // Failing to load the PAC or the key is logged and ends the run before anything is
        // changed.
        LoadPACAndKey(engine, row.FieldByName(QStringLiteral("CFDiPACID"))->AsInteger(), row.FieldByName(QStringLiteral("StoreID"))->AsInteger(),
                      CFDiKeyDocumentType);
    } catch (...) {
        AddLog(QStringLiteral("[ERROR] ") + CFDiErrorText(std::current_exception()));
        return true;
    }
    // kept is shared with the engine's callback, which fills it during stamping. AfterCFDiStamp
    // receives it, and its Error and ProgressError are reported as warnings after the stamp.
    const auto kept = std::make_shared<TCFDiKeptStamp>();
    engine.SetCallback(CFDiKeepStampCallback(CFDiLogCallback(Log()), kept, &progress));

    // What the row keeps once the old document is cancelled: the document without its stamp.
    QString unstamped;
    QString oldStamp;
    // The old stamp's UUID is saved for AfterCFDiCancel. The stamp is removed so that both the
    // row's cancelled state and the replacement start from the unstamped document.
    if (stamped) {
        oldStamp = document.GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID"));
        RemoveStamp(document);
        unstamped = document.GetText();
    }

    // The replacement, complete before anything is cancelled.
    std::unique_ptr<TLibXml2Object> origin;
    const int originID = row.FieldByName(QStringLiteral("OriginCFDiDocumentID"))->AsInteger();
    if (originID != 0) {
        origin = std::make_unique<TLibXml2Object>();
        origin->Load(cnn.ExecuteScalar(QStringLiteral("SELECT XML FROM CFDiDocument WHERE ID={0}"), {Variant(originID)}).ToString());
        RegisterPrefixes(*origin);
    }
    // Order matters: PrepareDocument writes the Fecha that CheckCertificate tests, and signing
    // must see the final document. The sealed text is kept because the engine's XML is swapped for
    // the cancellation.
    PrepareDocument(document, origin.get(), Now());
    CheckCertificate(document, engine.PublicKey());
    engine.SetXML(document.GetText());
    engine.ProcessSign();
    const QString sealed = engine.XML();
    // Nothing irreversible before "Log" can keep what the PAC gives back.
    CheckCFDiLogFolder(progress);

    if (cancelledUnreplaced)
        AddLog(QStringLiteral("[Resumed] The CFDi was cancelled in an earlier run and not replaced: stamping its replacement"));
    // The engine gets the row's original stamped XML so the cancellation concerns the old stamp.
    // Afterwards the engine is set back to the sealed replacement.
    if (stamped) {
        claim.Confirm();
        engine.SetXML(xml);
        const QString keptIn = CancelCFDi(engine, progress, Log());
        AddLog(QStringLiteral("[OK] CFDi Cancelled!"));
        AddLog(QStringLiteral("[Acuse] ") + engine.VoidSignature());
        // The row receives the unstamped XML, this tool's user and the void signature. A failed
        // stamping later is then recognised by cancelledUnreplaced on the next run, which stamps a
        // replacement instead of refusing.
        AfterCFDiCancel(oldStamp, engine.VoidSignature(), keptIn, [&] {
            const TDateTime now = Now();
            UpdateRow(cnn, id,
                      {{ftDateTime, QStringLiteral("LastUpdate"), Variant(now)},
                       {ftInteger, QStringLiteral("LastUpdateUserID"), Variant(CFDiToolUserID)},
                       {ftWideMemo, QStringLiteral("XML"), Variant(unstamped)},
                       {ftDateTime, QStringLiteral("VoidDate"), Variant(now)},
                       {ftWideMemo, QStringLiteral("VoidSignature"), Variant(engine.VoidSignature())}});
        });
        // The row says it now: the cancellation needs no keeping.
        try {
            // Failing to remove these keys is only a warning; the row already records the
            // cancellation.
            progress.Remove({QStringLiteral("Cancelled"), QStringLiteral("Acknowledgement"), QStringLiteral("Confirmed")});
        } catch (...) {
            AddLog(QStringLiteral("[WARNING] ") + CFDiErrorText(std::current_exception()));
        }
        engine.SetXML(sealed);
    }

    claim.Confirm();
    AddLog(QStringLiteral("Sending stamping to PAC..."));
    // Each stamping attempt sends a fresh document UUID.
    engine.SetCFDiDocUUID(TUtil::NewUUID());
    AfterCFDiStamp(*kept, [&] {
        engine.ProcessStamping();
        const TCFDiStampedDocument result = CFDiStampedOfEngine(engine);
        AddLog(QStringLiteral("[OK] CFDi Stamping!"));
        AddLog(QStringLiteral("[XML] ") + result.Xml);
        if (!kept->Error.isEmpty())
            AddLog(QStringLiteral("[WARNING] ") + kept->Error);
        if (!kept->ProgressError.isEmpty())
            AddLog(QStringLiteral("[WARNING] ") + kept->ProgressError);
        // A copy under the row's UUID, beside the one under the stamp's.
        try {
            // A failed copy is only a warning: the stamp is still stored right after it and was
            // kept by the callback.
            WriteCFDiXmlFile(CFDiLogFileName(rowUUID, QStringLiteral(".cfdi.xml")), result.Xml);
        } catch (...) {
            AddLog(QStringLiteral("[WARNING] ") + CFDiErrorText(std::current_exception()));
        }
        StoreStamped(id, fileID, result);
    });
    ClearProgress(progress);
    return true;
}

// A progress file that cannot be removed is only a warning. If it still holds a Stamp equal to the
// row's StampUUID, the next run on the row only clears it.
void TCFDiReStamp::ClearProgress(TCFDiProgress& AProgress) const
{
    if (!AProgress.Clear())
        AddLog(QStringLiteral("[WARNING] The document is done, but its progress file \"%1\" could not be removed: remove it by hand")
                   .arg(AProgress.FileName()));
}
